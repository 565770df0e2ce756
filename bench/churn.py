# Temporary strings, blocks and objects in a long loop (see churn.nuv).
class Item:
    def __init__(self, id, tag):
        self.id = id
        self.tag = tag

total = 0
for i in range(1, 10000001):
    s = "item-" + str(i)
    b = [i, s]
    o = Item(i, s)
    total += len(b[1]) + o.id % 1000
print(total)
