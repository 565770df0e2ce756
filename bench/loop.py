total = 0
i = 0
while i < 3000000:
    total = total + (i * 3 % 7) + (i % 5) - 3
    i = i + 1
print(total)
