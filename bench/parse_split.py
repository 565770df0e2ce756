# Splitting a generated CSV text into lines and fields
names = ["alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel"]
cities = ["Oslo", "Lima", "Quito", "Riga", "Bern", "Kyiv", "Doha", "Apia", "Suva"]
seed = 42


def next_rand():
    global seed
    seed = (seed * 1103515245 + 12345) % 2147483648
    return seed


parts = []
for i in range(1, 200001):
    parts.append(f"{i},{names[next_rand() % 8]},{cities[next_rand() % 9]},"
                 f"{next_rand() % 100},{next_rand() % 100000}\n")
text = "".join(parts)

lines = fields = qty = price = 0
for line in text.split("\n"):
    if line:
        cols = line.split(",")
        lines += 1
        fields += len(cols)
        qty += int(cols[3])
        price += int(cols[4])
print("bytes", len(text))
print("lines", lines, "fields", fields)
print("qty", qty, "price", price)
