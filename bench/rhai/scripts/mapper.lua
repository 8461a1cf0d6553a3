-- Lua has no JSON reader in its standard library: a small one, in Lua.
local function decode(s)
  local pos = 1
  local function ws() pos = s:find("[^ \t\r\n]", pos) or #s + 1 end
  local value
  local function str()
    local out = {}
    pos = pos + 1
    while true do
      local c = s:sub(pos, pos)
      if c == '"' then pos = pos + 1 break end
      if c == "\\" then
        local e = s:sub(pos + 1, pos + 1)
        local map = { n = "\n", t = "\t", r = "\r", b = "\b", f = "\f" }
        out[#out + 1] = map[e] or e
        pos = pos + 2
      else
        local j = s:find('["\\]', pos)
        out[#out + 1] = s:sub(pos, j - 1)
        pos = j
      end
    end
    return table.concat(out)
  end
  function value()
    ws()
    local c = s:sub(pos, pos)
    if c == "{" then
      local t = {}
      pos = pos + 1
      ws()
      if s:sub(pos, pos) == "}" then pos = pos + 1 return t end
      while true do
        ws()
        local k = str()
        ws()
        pos = pos + 1
        t[k] = value()
        ws()
        local d = s:sub(pos, pos)
        pos = pos + 1
        if d == "}" then return t end
      end
    elseif c == "[" then
      local t = {}
      pos = pos + 1
      ws()
      if s:sub(pos, pos) == "]" then pos = pos + 1 return t end
      while true do
        t[#t + 1] = value()
        ws()
        local d = s:sub(pos, pos)
        pos = pos + 1
        if d == "]" then return t end
      end
    elseif c == '"' then
      return str()
    elseif s:sub(pos, pos + 3) == "true" then pos = pos + 4 return true
    elseif s:sub(pos, pos + 4) == "false" then pos = pos + 5 return false
    elseif s:sub(pos, pos + 3) == "null" then pos = pos + 4 return nil
    else
      local num = s:match("^-?%d+%.?%d*[eE]?[-+]?%d*", pos)
      pos = pos + #num
      return math.tointeger(tonumber(num)) or tonumber(num)
    end
  end
  return value()
end

local payload = "{\"request_id\":\"req-42\",\"customer\":{\"email\":\"Ann@Example.COM\",\"name\":\"  Ann  \"},\"items\":[{\"sku\":\"SKU0000\",\"name\":\"widget number 0\",\"qty\":1,\"price\":1.5,\"tags\":[\"a\",\"b\"]},{\"sku\":\"SKU0001\",\"name\":\"widget number 1\",\"qty\":2,\"price\":2.5,\"tags\":[\"a\",\"b\"]},{\"sku\":\"SKU0002\",\"name\":\"widget number 2\",\"qty\":3,\"price\":3.5,\"tags\":[\"a\",\"b\"]},{\"sku\":\"SKU0003\",\"name\":\"widget number 3\",\"qty\":4,\"price\":4.5,\"tags\":[\"a\",\"b\"]},{\"sku\":\"SKU0004\",\"name\":\"widget number 4\",\"qty\":5,\"price\":5.5,\"tags\":[\"a\",\"b\"]},{\"sku\":\"SKU0005\",\"name\":\"widget number 5\",\"qty\":6,\"price\":6.5,\"tags\":[\"a\",\"b\"]},{\"sku\":\"SKU0006\",\"name\":\"widget number 6\",\"qty\":7,\"price\":7.5,\"tags\":[\"a\",\"b\"]},{\"sku\":\"SKU0007\",\"name\":\"widget number 7\",\"qty\":1,\"price\":8.5,\"tags\":[\"a\",\"b\"]},{\"sku\":\"SKU0008\",\"name\":\"widget number 8\",\"qty\":2,\"price\":9.5,\"tags\":[\"a\",\"b\"]},{\"sku\":\"SKU0009\",\"name\":\"widget number 9\",\"qty\":3,\"price\":10.5,\"tags\":[\"a\",\"b\"]},{\"sku\":\"SKU0010\",\"name\":\"widget number 10\",\"qty\":4,\"price\":11.5,\"tags\":[\"a\",\"b\"]},{\"sku\":\"SKU0011\",\"name\":\"widget number 11\",\"qty\":5,\"price\":12.5,\"tags\":[\"a\",\"b\"]},{\"sku\":\"SKU0012\",\"name\":\"widget number 12\",\"qty\":6,\"price\":13.5,\"tags\":[\"a\",\"b\"]},{\"sku\":\"SKU0013\",\"name\":\"widget number 13\",\"qty\":7,\"price\":14.5,\"tags\":[\"a\",\"b\"]},{\"sku\":\"SKU0014\",\"name\":\"widget number 14\",\"qty\":1,\"price\":15.5,\"tags\":[\"a\",\"b\"]},{\"sku\":\"SKU0015\",\"name\":\"widget number 15\",\"qty\":2,\"price\":16.5,\"tags\":[\"a\",\"b\"]},{\"sku\":\"SKU0016\",\"name\":\"widget number 16\",\"qty\":3,\"price\":17.5,\"tags\":[\"a\",\"b\"]},{\"sku\":\"SKU0017\",\"name\":\"widget number 17\",\"qty\":4,\"price\":18.5,\"tags\":[\"a\",\"b\"]},{\"sku\":\"SKU0018\",\"name\":\"widget number 18\",\"qty\":5,\"price\":19.5,\"tags\":[\"a\",\"b\"]},{\"sku\":\"SKU0019\",\"name\":\"widget number 19\",\"qty\":6,\"price\":20.5,\"tags\":[\"a\",\"b\"]}]}"
local total = 0
for round = 0, 1999 do
  local p = decode(payload)
  local email = string.lower(p.customer.email)
  local out = {}
  for _, item in ipairs(p.items) do
    local m = {
      relation = "source.item",
      id = p.request_id .. ":" .. item.sku,
      name = string.upper(item.name),
      email = email,
      qty = item.qty,
      price = item.price * 1.2,
      tag = string.sub(item.sku, 1, 3) .. "-" .. tostring(item.qty),
    }
    out[#out + 1] = m
  end
  total = total + #out
end
print(total)
