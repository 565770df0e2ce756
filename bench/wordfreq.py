# Word-frequency count over a generated text
import re

syllables = ["ka", "lo", "mi", "nu", "pe", "ra", "si", "to", "va", "xe", "bo", "du", "fi", "ge", "ho", "ju"]
vocab = []
for k in range(1200):
    w = syllables[k % 16] + syllables[(k // 16) % 16]
    if k >= 256:
        w += syllables[k // 256]
    vocab.append(w)
seed = 99


def next_rand():
    global seed
    seed = (seed * 1103515245 + 12345) % 2147483648
    return seed


parts = []
for i in range(1, 250001):
    a = next_rand() % 1200
    w = vocab[a * (next_rand() % 1200) // 1200]
    if i % 12 == 1:
        w = w.capitalize()
    parts.append(w)
    parts.append(".\n" if i % 12 == 0 else ", " if i % 5 == 0 else " ")
text = "".join(parts)

counts = {}
total = 0
for w in re.findall(r"[A-Za-z]+", text):
    w = w.lower()
    total += 1
    counts[w] = counts.get(w, 0) + 1
print("bytes", len(text), "words", total, "distinct", len(counts))
for w, n in sorted(counts.items(), key=lambda kv: (-kv[1], kv[0]))[:10]:
    print(w, n)
