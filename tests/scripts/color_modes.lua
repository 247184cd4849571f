-- ToBW, ToGray, ToIndexed and ToRGB end to end over every format: which are
-- copies and which library calls (the journal tells), the formats made, and the
-- labelled "Memory full" of a copy that fails.
dofile(arg[0]:match("^(.*)/") .. "/support.lua")

local function image(format)
  local b = Bitmap.new(9, 4, format)
  -- black on the left, white on the right
  for y = 0, 3 do
    for x = 5, 8 do
      if format == 3 then b:set_pixel(x, y, 255, 255, 255)
      elseif format == 4 then b:set_pixel(x, y, 255, 255, 255, 255)
      elseif format == 6 then b:set_pixel(x, y, 0)
      elseif format == 8 then b:set_pixel(x, y, 255)
      else b:set_pixel(x, y, 255) end
    end
    for x = 0, 4 do
      if format == 6 then b:set_pixel(x, y, 1)
      elseif format == 4 then b:set_pixel(x, y, 0, 0, 0, 255) end
    end
  end
  return b
end

-- command, library call, format made, and for each source format: "call", "copy" or "none"
local modes = {
  {"ToBW", "CreateBW", 6, {[3] = "call", [4] = "none", [5] = "call", [6] = "copy", [8] = "call"}},
  {"ToGray", "CreateGray", 5, {[3] = "call", [4] = "none", [5] = "copy", [6] = "call", [8] = "call"}},
  {"ToRGB", "CreateRGB", 3, {[3] = "copy", [4] = "none", [5] = "call", [6] = "call", [8] = "call"}},
  {"ToIndexed", "CreatePalette", 8,
   {[3] = "call", [4] = "call", [5] = "call", [6] = "call", [8] = "call"}},
}

local function isWhite(b, x, y)
  local f = b:format()
  if f == 6 then return b:pixel(x, y) == 0 end
  if f == 8 then local r, g, bl = b:palette(b:pixel(x, y)) return r + g + bl == 765 end
  local v = b:pixel(x, y)
  return v == 255
end

for _, m in ipairs(modes) do
  local command, call, made, table_ = m[1], m[2], m[3], m[4]
  for _, format in ipairs({3, 4, 5, 6, 8}) do
    local what = command .. " of format " .. format
    local b = image(format)
    local r, s, j = run(command, b)
    local action = table_[format]
    if action == "none" then
      same(r.n, 0, what)
      sameList(s, {command .. ":FALSE"}, what)
      sameList(j, {}, what .. ": no library call")
    else
      sameList(s, {command .. ":OK"}, what)
      sameList(j, action == "call" and {call} or {}, what .. ": journal")
      local out = r[1]
      check(out:buffer() ~= b:buffer(), what .. ": a new image")
      same(out:format(), made, what .. ": format")
      same(out:width() .. "x" .. out:height(), "9x4", what .. ": size")
      if action == "copy" then check(out:equals(b), what .. ": an equal copy") end
      check(isWhite(out, 8, 2) and not isWhite(out, 0, 1), what .. ": black and white kept")
    end
  end
end

-- A copy that fails: the labelled FAIL, then the command's FALSE.
for _, c in ipairs({{"ToBW", 6, "ColorCorrection"}, {"ToGray", 5, "toGray"},
                    {"ToRGB", 3, "toRGB"}}) do
  local b = image(c[2])
  Bitmap.inject("copy")
  local r, s, j = run(c[1], b)
  same(r.n, 0, c[1] .. " copy fails")
  sameList(s, {c[3] .. ":FAIL - Memory full", c[1] .. ":FALSE"}, c[1] .. " copy fails")
  sameList(j, {}, c[1] .. " copy fails: no library call")
end

Bitmap.inject("null")
local r, s = run("ToIndexed", image(3))
sameList(s, {"ToIndexed:FALSE"}, "the library's null")

local ok, err = pcall(ToGray, image(3), 1)
check(not ok and err:find("bad argument", 1, true), "argument error: " .. tostring(err))
print("color modes ok")
