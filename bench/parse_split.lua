-- Splitting a generated CSV text into lines and fields
local names = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel"}
local cities = {"Oslo", "Lima", "Quito", "Riga", "Bern", "Kyiv", "Doha", "Apia", "Suva"}
local seed = 42
local function next_rand()
  seed = (seed * 1103515245 + 12345) % 2147483648
  return seed
end
local parts = {}
for i = 1, 200000 do
  parts[#parts + 1] = i .. "," .. names[next_rand() % 8 + 1] .. "," .. cities[next_rand() % 9 + 1] .. ","
    .. (next_rand() % 100) .. "," .. (next_rand() % 100000) .. "\n"
end
local text = table.concat(parts)

local lines, fields, qty, price = 0, 0, 0, 0
for line in text:gmatch("([^\n]*)\n") do
  if line ~= "" then
    local cols = {}
    for field in (line .. ","):gmatch("([^,]*),") do cols[#cols + 1] = field end
    lines = lines + 1
    fields = fields + #cols
    qty = qty + tonumber(cols[4])
    price = price + tonumber(cols[5])
  end
end
print("bytes " .. #text)
print("lines " .. lines .. " fields " .. fields)
print("qty " .. qty .. " price " .. price)
