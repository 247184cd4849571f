-- The plug-in's log entries: pushBitmap's three debug lines at LBitmap.h 430 to
-- 432, kelError's ERROR lines at OutputStuff.h 62, and nothing of either when
-- the level is off.  With a third argument the log was set up by kelhost's
-- --log and --log-level debug options; otherwise through Bitmap.log.
dofile(arg[0]:match("^(.*)/") .. "/support.lua")

local logFile = arg[3] or (WORK .. "/logging.log")
if not arg[3] then
  os.remove(logFile)
  assert(Bitmap.log(logFile, "debug"))
end
local start = #logLines(logFile)

local b = Bitmap.new(12, 34, 5)
local r = ToGray(b)  -- a copy: no library progress, just pushBitmap and OK
local lines = logLines(logFile)
same(#lines - start, 3, "three debug entries")
local address = tostring(r:buffer())
same(lines[start + 1]:match("^DEBUG LBitmap.h:430 pushBitmap : %-?%d+$") ~= nil, true,
     "line 430: " .. lines[start + 1])
same(lines[start + 2], "DEBUG LBitmap.h:431 pushBitmap image : " .. address, "line 431")
same(lines[start + 3], "DEBUG LBitmap.h:432 pushBitmap image w,h: 12 34", "line 432")

Resize(b, 4, 4)
lines = logLines(logFile)
same(lines[#lines], "ERROR OutputStuff.h:62 Error:##err_image_too_small##", "kelError entry")

if not arg[3] then
  Bitmap.log(logFile, "off")
  local n = #logLines(logFile)
  ToGray(b)
  Resize(b, 4, 4)
  same(#logLines(logFile), n, "nothing logged when off")
  Bitmap.log(nil, "error")
end
print("logging ok")
