class Point:
    __slots__ = ('x', 'y', 'hits')

    def __init__(self, x=0, y=0):
        self.x = x
        self.y = y
        self.hits = 0

total = 0
for i in range(1, 200001):
    p = Point(i, i * 2)
    p.hits = p.hits + 1
    p.x = p.x + p.y
    total = total + p.x + p.hits
print(total)
