// A growable array that keeps its first N elements inside the owning record,
// for the tables of contexts: most objects and function frames hold a handful
// of words, and their tables then cost no allocation of their own.
//
// Only what the context code uses is provided. Elements are plain cells
// (symbols, value cells): they are copied with assignment and never destroyed.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <new>

namespace nv {

template <class T, uint32_t N>
class SmallVec {
 public:
  SmallVec() = default;
  SmallVec(const SmallVec& o) { *this = o; }
  SmallVec& operator=(const SmallVec& o) {
    if (this == &o) return *this;
    size_ = 0;
    reserve(o.size_);
    for (uint32_t k = 0; k < o.size_; k++) data_[k] = o.data_[k];
    size_ = o.size_;
    return *this;
  }
  ~SmallVec() {
    if (data_ != inline_) std::free(data_);
  }

  size_t size() const { return size_; }
  size_t capacity() const { return cap_; }
  bool empty() const { return size_ == 0; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  T& back() { return data_[size_ - 1]; }

  void reserve(size_t n) {
    if (n <= cap_) return;
    size_t cap = cap_ * 2;
    if (cap < n) cap = n;
    T* p = static_cast<T*>(std::malloc(cap * sizeof(T)));
    if (!p) throw std::bad_alloc();
    for (uint32_t k = 0; k < size_; k++) p[k] = data_[k];
    if (data_ != inline_) std::free(data_);
    data_ = p;
    cap_ = uint32_t(cap);
  }
  void push_back(const T& v) {
    if (size_ == cap_) {
      T copy = v;   // v may be an element of this array
      reserve(size_t(cap_) + 1);
      data_[size_++] = copy;
      return;
    }
    data_[size_++] = v;
  }
  // Shrinks, or grows with zeroed elements.
  void resize(size_t n) {
    reserve(n);
    for (size_t k = size_; k < n; k++) data_[k] = T();
    size_ = uint32_t(n);
  }
  void clear() { size_ = 0; }

 private:
  T* data_ = inline_;
  uint32_t size_ = 0;
  uint32_t cap_ = N;
  T inline_[N];
};

}  // namespace nv
