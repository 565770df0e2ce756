# String building from small pieces, then searching (in a function, so that
# CPython extends the string in place).


def main():
    s = ""
    for i in range(500000):
        s += "item"
        s += str(i % 997)
        s += ";"
    print(len(s))
    count = 0
    pos = s.find("item42;")
    while pos >= 0:
        count += 1
        pos = s.find("item42;", pos + 1)
    print(count)
    hits = 0
    for i in range(500):
        if s.find("item" + str(i * 5) + ";") >= 0:
            hits += 1
    print(hits)
    print(s.rfind("item996;") + 1)


main()
