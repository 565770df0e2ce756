-- Word-frequency count over a generated text
local syllables = {"ka", "lo", "mi", "nu", "pe", "ra", "si", "to", "va", "xe", "bo", "du", "fi", "ge", "ho", "ju"}
local vocab = {}
for k = 0, 1199 do
  local w = syllables[k % 16 + 1] .. syllables[(k // 16) % 16 + 1]
  if k >= 256 then w = w .. syllables[k // 256 + 1] end
  vocab[#vocab + 1] = w
end
local seed = 99
local function next_rand()
  seed = (seed * 1103515245 + 12345) % 2147483648
  return seed
end
local parts = {}
for i = 1, 250000 do
  local a = next_rand() % 1200
  local w = vocab[a * (next_rand() % 1200) // 1200 + 1]
  if i % 12 == 1 then w = w:sub(1, 1):upper() .. w:sub(2) end
  parts[#parts + 1] = w
  if i % 12 == 0 then parts[#parts + 1] = ".\n"
  elseif i % 5 == 0 then parts[#parts + 1] = ", "
  else parts[#parts + 1] = " " end
end
local text = table.concat(parts)

local counts, total, distinct = {}, 0, 0
for w in text:gmatch("%a+") do
  w = w:lower()
  total = total + 1
  local n = counts[w]
  if n then counts[w] = n + 1 else counts[w] = 1; distinct = distinct + 1 end
end
print("bytes " .. #text .. " words " .. total .. " distinct " .. distinct)
local list = {}
for w, n in pairs(counts) do list[#list + 1] = {w, n} end
table.sort(list, function(x, y) if x[2] ~= y[2] then return x[2] > y[2] end return x[1] < y[1] end)
for k = 1, 10 do print(list[k][1] .. " " .. list[k][2]) end
