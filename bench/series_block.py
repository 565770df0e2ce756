# Block append, sort, sum and find.


def main():
    b = []
    x = 12345
    for _ in range(1000000):
        x = (x * 1103515245 + 12345) % 2147483648
        b.append(x % 1000000)
    print(len(b))
    targets = b[:20]
    b.sort()
    print(b[0])
    print(b[-1])
    total = 0
    for v in b:
        total += v
    print(total)
    found = 0
    for t in targets:
        if t in b:
            found += 1
    print(found)
    print(b.index(targets[-1]) + 1)


main()
