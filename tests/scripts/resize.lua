-- Resize end to end: qualities, limits, the reading order, the resolution, and
-- the error reports in the log.
dofile(arg[0]:match("^(.*)/") .. "/support.lua")

local logFile = WORK .. "/resize.log"
os.remove(logFile)
Bitmap.log(logFile, "error")

local b = Bitmap.new(64, 48, 3, 200, 100, 50)
b:set_resolution(300)

for _, c in ipairs({{"Bad", 0}, {"Good", 1}, {"Best", 2}, {nil, 2}, {"good", 2}}) do
  local r, s, j = run("Resize", b, 32, 20, c[1])
  sameList(s, {"Resize:OK"}, "quality " .. tostring(c[1]))
  sameList(j, {"CreateResized 32 20 " .. c[2] .. " true false"}, "quality " .. tostring(c[1]))
  same(r[1]:width() .. "x" .. r[1]:height(), "32x20", "the size asked for")
  same(r[1]:resolution(), 300, "the source's resolution")
  same(r[1]:format(), 3, "format kept")
  local red = r[1]:pixel(10, 10)
  check(math.abs(red - 200) <= 2, "a flat image stays flat: " .. red)
end
sameList(logLines(logFile), {}, "nothing logged for good calls")
check(#progress() > 0, "progress reported")

local small = "ERROR OutputStuff.h:62 Error:##err_image_too_small##"
local large = "ERROR OutputStuff.h:62 Error:##err_image_too_large##"
local rejected = {
  {{b, 7, 8}, small}, {{b, 8, 7}, small}, {{b, 40001, 8}, large}, {{b, 40000, 10001}, large},
  {{b, 20001, 20000}, large}, {{b, -20001, -20000}, large}, {{b, -40000, 8}, small},
  {{b, 640, 480, 5}, small},                  -- 5 is the second size, 480 the first
  {{"no bitmap", 50000, 50000}, large},       -- sizes judged before the bitmap
  {{b, 4294967304, 8}, large},                -- no wrap into the limits
  {{b, 1e300, 8}, large}, {{b, 8, 1/0}, large}, -- beyond lua_Integer: still too large
}
local expectedLog = {}
for i, c in ipairs(rejected) do
  local r, s, j = run("Resize", unpack(c[1]))
  same(r.n, 0, "rejected " .. i)
  sameList(s, {"Resize:FAIL"}, "rejected " .. i)
  sameList(j, {}, "rejected " .. i .. " makes no library call")
  expectedLog[#expectedLog + 1] = c[2]
end
sameList(logLines(logFile), expectedLog, "one error entry per rejection")

Bitmap.inject("null")
local r, s, j = run("Resize", b, 40000, 10000)
sameList(s, {"Resize:FALSE"}, "the limits pass; the library's null is FALSE")
sameList(j, {"CreateResized 40000 10000 2 true false"}, "limits reach the library")

for _, args in ipairs({{b, "wide", 8}, {b}, {640, 480}}) do
  local ok, err = pcall(Resize, unpack(args))
  check(not ok and err:find("bad argument", 1, true), "argument error: " .. tostring(err))
  sameList(statuses(), {}, "no status on an argument error")
end

Bitmap.log(nil, "off")
print("resize ok")
