local sum, i = 0, 0
while i < 3000000 do
  sum = sum + (i * 3 % 7) + (i % 5) - 3
  i = i + 1
end
print(sum)
