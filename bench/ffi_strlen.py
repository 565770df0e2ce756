# One call of a one-argument C function per iteration, through ctypes.
import ctypes

libc = ctypes.CDLL("libc.so.6")
strlen = libc.strlen
strlen.argtypes = [ctypes.c_char_p]
strlen.restype = ctypes.c_size_t
s = b"hello, world"
n = 0
for _ in range(1000000):
    n += strlen(s)
print(n)
