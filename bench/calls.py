def scale(x, by=None, offset=None):
    if by is not None:
        x = x * by
    if offset is not None:
        x = x + offset
    return x

total = 0
for i in range(1, 300001):
    total = total + scale(i) + scale(i, by=2) + scale(i, by=3, offset=1)
print(total)
