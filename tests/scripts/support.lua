-- Shared by the script tests, which run under kelhost and under a stock lua5.1.
--
--   PLUGIN, WORK      the plug-in's path and a scratch folder (the script's arguments)
--   statuses()        the status messages CallBack got since the last look
--   progress()        the progress messages (name ":%" percent) since the last look
--   check(ok, what)   raises, naming what failed, when ok is false
--   same(a, b, what)  check(a == b), showing both
--   list(t)           a table of strings joined for messages
--   logLines(path)    the lines of a log file
--
-- Under lua5.1 the host module is required and the plug-in loaded here, as a
-- user's script would do it; under kelhost both are there already.
PLUGIN, WORK = arg[1], arg[2]

if not Bitmap then
  require "kelhost"
  local register = assert(package.loadlib(PLUGIN, "register_in_engine"))
  register()
end

local got, moving = {}, {}

function CallBack(message)
  if message:find(":%", 1, true) then
    moving[#moving + 1] = message
  else
    got[#got + 1] = message
  end
end

function statuses()
  local out = got
  got = {}
  return out
end

function progress()
  local out = moving
  moving = {}
  return out
end

function list(t)
  return "{" .. table.concat(t, ", ") .. "}"
end

function check(ok, what)
  if not ok then error("check failed: " .. what, 2) end
end

function same(a, b, what)
  if a ~= b then
    error(string.format("%s: got %s, expected %s", what, tostring(a), tostring(b)), 2)
  end
end

-- Compares two lists of strings.
function sameList(a, b, what)
  same(list(a), list(b), what)
end

function logLines(path)
  local out = {}
  local f = io.open(path, "r")
  if not f then return out end
  for line in f:lines() do out[#out + 1] = line end
  f:close()
  return out
end

-- Runs a command and returns its results (as a table with n) and its statuses.
function run(command, ...)
  Bitmap.journal()
  local results = {n = 0}
  local function pack(...) results = {n = select("#", ...), ...} end
  pack(_G[command](...))
  return results, statuses(), Bitmap.journal()
end
