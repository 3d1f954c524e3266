#include "coding/LuaSandbox.h"

#include "coding/LuaThread.h"

#include <lua.hpp>

#include <climits>
#include <cstring>

namespace {

// The only functions of the os library a script keeps: none of them reaches files or processes.
constexpr const char* kKeptOsFunctions[] = {"time", "clock", "date", "difftime"};
// Base functions that would load code from files or from unchecked text.
constexpr const char* kRemovedBaseFunctions[] = {"dofile", "loadfile", "load"};

// ---- protected calls ----

// The end of a script's protected call. After a break the error goes on up instead of being caught,
// so no pcall loop outlives the break.
int FinishProtectedCall(lua_State* state, int status, lua_KContext extra)
{
    if (status != LUA_OK && status != LUA_YIELD) {
        if (LuaThread::FromState(state).IsBreakRequested()) {
            return luaL_error(state,
                              LuaThread::kBreakMessage); // a message handler may have replaced the error
        }
        lua_pushboolean(state, 0);
        lua_pushvalue(state, -2);
        return 2;
    }
    return lua_gettop(state) - static_cast<int>(extra);
}

int ProtectedCall(lua_State* state)
{
    luaL_checkany(state, 1);
    lua_pushboolean(state, 1);
    lua_insert(state, 1);
    const int status = lua_pcallk(state, lua_gettop(state) - 2, LUA_MULTRET, 0, 0, FinishProtectedCall);
    return FinishProtectedCall(state, status, 0);
}

// Calls the function in upvalue 1 with the arguments; its one result.
int CallFirstUpvalue(lua_State* state)
{
    lua_pushvalue(state, lua_upvalueindex(1));
    lua_insert(state, 1);
    lua_call(state, lua_gettop(state) - 1, 1);
    return 1;
}

// The script's message handler (upvalue 1). The interpreter calls a handler with its hook switched off
// when the error comes from the hook, that is after a break: the error then passes unhandled, as the
// run ends anyway.
int HandleMessage(lua_State* state)
{
    if (LuaThread::FromState(state).IsBreakRequested()) {
        return 1;
    }
    return CallFirstUpvalue(state);
}

int ProtectedCallWithHandler(lua_State* state)
{
    const int count = lua_gettop(state);
    luaL_checktype(state, 2, LUA_TFUNCTION);
    lua_pushvalue(state, 2);
    lua_pushcclosure(state, &HandleMessage, 1);
    lua_replace(state, 2);
    lua_pushboolean(state, 1);
    lua_pushvalue(state, 1);
    lua_rotate(state, 3, 2);
    const int status = lua_pcallk(state, count - 2, LUA_MULTRET, 2, 2, FinishProtectedCall);
    return FinishProtectedCall(state, status, 2);
}

// ---- base and string functions ----

// The library's own function that a replacement hands on to (upvalue 1), called in the same frame so
// that its errors name the function as the script called it.
int CallReplaced(lua_State* state)
{
    return lua_tocfunction(state, lua_upvalueindex(1))(state);
}

// Marks a table's private metatable (below); its value tells whether the protection field was added by
// the sandbox (true) or came with the script's metatable (false).
const char kPrivateMetatable = 0;

// True when the table at the index has a metatable that the script protected with __metatable.
bool HasProtectedMetatable(lua_State* state, int table)
{
    if (!lua_getmetatable(state, table)) {
        return false;
    }
    lua_pushliteral(state, "__metatable");
    bool result = lua_rawget(state, -2) != LUA_TNIL;
    lua_pop(state, 1);
    if (result) {
        lua_pushlightuserdata(state, const_cast<char*>(&kPrivateMetatable));
        result = !(lua_rawget(state, -2) == LUA_TBOOLEAN && lua_toboolean(state, -1));
        lua_pop(state, 1);
    }
    lua_pop(state, 1);
    return result;
}

// Pushes a copy of the metatable at the index that the script cannot reach: getmetatable still answers
// the script's own table, but later writes to it (a __mode set after the fact) change nothing.
void PushPrivateCopy(lua_State* state, int metatable)
{
    lua_newtable(state);
    const int copy = lua_gettop(state);
    LuaSandbox::BreakPoll poll(state);
    lua_pushnil(state);
    while (lua_next(state, metatable) != 0) {
        poll.Spend();
        lua_pushvalue(state, -2);
        lua_insert(state, -2);
        lua_rawset(state, copy);
    }
    lua_pushliteral(state, "__metatable");
    const bool added = lua_rawget(state, copy) == LUA_TNIL;
    lua_pop(state, 1);
    if (added) {
        lua_pushliteral(state, "__metatable");
        lua_pushvalue(state, metatable);
        lua_rawset(state, copy);
    }
    lua_pushlightuserdata(state, const_cast<char*>(&kPrivateMetatable));
    lua_pushboolean(state, added);
    lua_rawset(state, copy);
}

// Finalizers run with the interpreter's hook switched off, so a finalizer's loop cannot be broken; a
// table with weak keys lets the collector do work that grows with the square of its entries, also out
// of the hook's reach. A metatable with either is refused, and the table gets a private copy of the
// metatable so that neither can be added to it afterwards.
int SetMetatable(lua_State* state)
{
    const int type = lua_type(state, 2);
    luaL_checktype(state, 1, LUA_TTABLE);
    luaL_argcheck(state, type == LUA_TNIL || type == LUA_TTABLE, 2, "nil or table expected");
    if (HasProtectedMetatable(state, 1)) {
        return luaL_error(state, "cannot change a protected metatable");
    }
    lua_settop(state, 2);
    if (type == LUA_TTABLE) {
        lua_pushliteral(state, "__gc");
        const bool finalizer = lua_rawget(state, 2) != LUA_TNIL;
        lua_pushliteral(state, "__mode");
        const char* mode = lua_rawget(state, 2) == LUA_TSTRING ? lua_tostring(state, -1) : nullptr;
        const bool weakKeys =
            mode != nullptr && std::strchr(mode, 'k') != nullptr && std::strchr(mode, 'v') == nullptr;
        lua_pop(state, 2);
        if (finalizer) {
            return luaL_argerror(state, 2, "finalizers (__gc) are not available in scripts");
        }
        if (weakKeys) {
            return luaL_argerror(state, 2, "tables with weak keys (__mode 'k') are not available in scripts");
        }
        PushPrivateCopy(state, 2);
    } else {
        lua_pushnil(state);
    }
    lua_setmetatable(state, 1);
    lua_settop(state, 1);
    return 1;
}

// An empty text repeated needs no time; the library would still loop once per repetition.
int Repeat(lua_State* state)
{
    std::size_t length = 0;
    std::size_t separatorLength = 0;
    luaL_checklstring(state, 1, &length);
    luaL_checkinteger(state, 2);
    luaL_optlstring(state, 3, "", &separatorLength);
    if (length == 0 && separatorLength == 0) {
        lua_pushliteral(state, "");
        return 1;
    }
    return CallReplaced(state); // the result's size bounds its loop, and the memory cap bounds that
}

// The library converts each "%" of a date format in turn; a format of many megabytes takes seconds.
constexpr std::size_t kLongestDateFormat = 1000;

int Date(lua_State* state)
{
    if (lua_type(state, 1) == LUA_TSTRING && lua_rawlen(state, 1) > kLongestDateFormat) {
        return luaL_argerror(state, 1, "date format longer than 1000 bytes");
    }
    return CallReplaced(state);
}

// ---- table functions ----
// The library's loops run as long as a length or range the script chooses, and through metamethods
// that may be library functions: these poll the break.

constexpr int kRead = 1;
constexpr int kWrite = 2;
constexpr int kLength = 4;

bool HasRawField(lua_State* state, const char* key, int metatable)
{
    lua_pushstring(state, key);
    const bool present = lua_rawget(state, metatable) != LUA_TNIL;
    lua_pop(state, 1);
    return present;
}

// A table, or a value whose metatable gives the access the function needs.
void CheckTable(lua_State* state, int arg, int what)
{
    if (lua_type(state, arg) == LUA_TTABLE) {
        return;
    }
    if (lua_getmetatable(state, arg)) {
        const int metatable = lua_gettop(state);
        const bool usable = ((what & kRead) == 0 || HasRawField(state, "__index", metatable)) &&
                            ((what & kWrite) == 0 || HasRawField(state, "__newindex", metatable)) &&
                            ((what & kLength) == 0 || HasRawField(state, "__len", metatable));
        lua_pop(state, 1);
        if (usable) {
            return;
        }
    }
    luaL_checktype(state, arg, LUA_TTABLE);
}

lua_Integer LengthOf(lua_State* state, int arg, int what)
{
    CheckTable(state, arg, what | kLength);
    return luaL_len(state, arg);
}

// The sum without the overflow of signed arithmetic, wrapping as the library does.
lua_Integer Wrapped(lua_Integer value, lua_Integer add)
{
    return static_cast<lua_Integer>(static_cast<lua_Unsigned>(value) + static_cast<lua_Unsigned>(add));
}

void AddConcatField(lua_State* state, luaL_Buffer& buffer, lua_Integer i)
{
    lua_geti(state, 1, i);
    if (!lua_isstring(state, -1)) {
        luaL_error(state, "invalid value (%s) at index %I in table for 'concat'", luaL_typename(state, -1),
                   static_cast<LUAI_UACINT>(i));
    }
    luaL_addvalue(&buffer);
}

int Concat(lua_State* state)
{
    lua_Integer last = LengthOf(state, 1, kRead);
    std::size_t separatorLength = 0;
    const char* separator = luaL_optlstring(state, 2, "", &separatorLength);
    lua_Integer i = luaL_optinteger(state, 3, 1);
    last = luaL_optinteger(state, 4, last);
    LuaSandbox::BreakPoll poll(state);
    luaL_Buffer buffer;
    luaL_buffinit(state, &buffer);
    for (; i < last; ++i) {
        poll.Spend();
        AddConcatField(state, buffer, i);
        luaL_addlstring(&buffer, separator, separatorLength);
    }
    if (i == last) {
        AddConcatField(state, buffer, i);
    }
    luaL_pushresult(&buffer);
    return 1;
}

int Insert(lua_State* state)
{
    const lua_Integer end = Wrapped(LengthOf(state, 1, kRead | kWrite), 1);
    lua_Integer position = end;
    switch (lua_gettop(state)) {
    case 2:
        break;
    case 3: {
        position = luaL_checkinteger(state, 2);
        luaL_argcheck(state, static_cast<lua_Unsigned>(position) - 1u < static_cast<lua_Unsigned>(end), 2,
                      "position out of bounds");
        LuaSandbox::BreakPoll poll(state);
        for (lua_Integer i = end; i > position; --i) {
            poll.Spend();
            lua_geti(state, 1, i - 1);
            lua_seti(state, 1, i);
        }
        break;
    }
    default:
        return luaL_error(state, "wrong number of arguments to 'insert'");
    }
    lua_seti(state, 1, position);
    return 0;
}

int Remove(lua_State* state)
{
    const lua_Integer size = LengthOf(state, 1, kRead | kWrite);
    lua_Integer position = luaL_optinteger(state, 2, size);
    if (position != size) {
        luaL_argcheck(state, static_cast<lua_Unsigned>(position) - 1u <= static_cast<lua_Unsigned>(size), 1,
                      "position out of bounds");
    }
    lua_geti(state, 1, position);
    LuaSandbox::BreakPoll poll(state);
    for (; position < size; ++position) {
        poll.Spend();
        lua_geti(state, 1, position + 1);
        lua_seti(state, 1, position);
    }
    lua_pushnil(state);
    lua_seti(state, 1, position);
    return 1;
}

int Move(lua_State* state)
{
    const lua_Integer first = luaL_checkinteger(state, 2);
    const lua_Integer last = luaL_checkinteger(state, 3);
    const lua_Integer target = luaL_checkinteger(state, 4);
    const int destination = !lua_isnoneornil(state, 5) ? 5 : 1;
    CheckTable(state, 1, kRead);
    CheckTable(state, destination, kWrite);
    if (last >= first) {
        luaL_argcheck(state, first > 0 || last < LUA_MAXINTEGER + first, 3, "too many elements to move");
        const lua_Integer count = last - first + 1;
        luaL_argcheck(state, target <= LUA_MAXINTEGER - count + 1, 4, "destination wrap around");
        LuaSandbox::BreakPoll poll(state);
        if (target > last || target <= first ||
            (destination != 1 && !lua_compare(state, 1, destination, LUA_OPEQ))) {
            for (lua_Integer i = 0; i < count; ++i) {
                poll.Spend();
                lua_geti(state, 1, first + i);
                lua_seti(state, destination, target + i);
            }
        } else {
            for (lua_Integer i = count - 1; i >= 0; --i) {
                poll.Spend();
                lua_geti(state, 1, first + i);
                lua_seti(state, destination, target + i);
            }
        }
    }
    lua_pushvalue(state, destination);
    return 1;
}

// The order of a sort (the script's function in upvalue 1, or "less than"). The library's sort compares
// at every step of its work, so a look at the break here bounds all of it.
int SortOrder(lua_State* state)
{
    LuaThread::RaiseBreakIfRequested(state);
    if (lua_isnil(state, lua_upvalueindex(1))) {
        lua_pushboolean(state, lua_compare(state, 1, 2, LUA_OPLT));
        return 1;
    }
    return CallFirstUpvalue(state);
}

// A plain table this long sorts in a few milliseconds; the order that polls costs a call per comparison.
constexpr lua_Unsigned kShortSort = 1 << 16;

bool IsShortPlainTable(lua_State* state, int arg)
{
    if (lua_type(state, arg) != LUA_TTABLE) {
        return false;
    }
    if (lua_getmetatable(state, arg)) {
        lua_pop(state, 1);
        return false;
    }
    return lua_rawlen(state, arg) <= kShortSort;
}

// A script's own Lua order function is reached by the hook; the library's order and library functions
// are not, except for a short plain table.
int Sort(lua_State* state)
{
    const bool libraryOrder = lua_isnoneornil(state, 2) || lua_iscfunction(state, 2);
    if (libraryOrder && !IsShortPlainTable(state, 1)) {
        lua_settop(state, 2);
        lua_pushvalue(state, 2);
        lua_pushcclosure(state, &SortOrder, 1);
        lua_replace(state, 2);
    }
    return CallReplaced(state);
}

// Sets the field of the table on top to the closure of the function with the table's own entry as
// upvalue.
void Wrap(lua_State* state, const char* name, lua_CFunction function)
{
    lua_getfield(state, -1, name);
    lua_pushcclosure(state, function, 1);
    lua_setfield(state, -2, name);
}

void SetFunctions(lua_State* state, const luaL_Reg* functions, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        lua_pushcfunction(state, functions[i].func);
        lua_setfield(state, -2, functions[i].name);
    }
}

} // namespace

namespace LuaSandbox {

void BreakPoll::Check()
{
    mLeft = kWorkBetweenChecks;
    LuaThread::RaiseBreakIfRequested(mState);
}

void Open(lua_State* state)
{
    const luaL_Reg libraries[] = {
        {"_G", luaopen_base},
        {LUA_MATHLIBNAME, luaopen_math},
        {LUA_STRLIBNAME, luaopen_string},
        {LUA_TABLIBNAME, luaopen_table},
        {LUA_UTF8LIBNAME, luaopen_utf8},
        {LUA_COLIBNAME, luaopen_coroutine},
    };
    for (const luaL_Reg& library : libraries) {
        luaL_requiref(state, library.name, library.func, 1);
        lua_pop(state, 1);
    }
    for (const char* name : kRemovedBaseFunctions) {
        lua_pushnil(state);
        lua_setglobal(state, name);
    }
    const luaL_Reg protectedCalls[] = {{"pcall", &ProtectedCall}, {"xpcall", &ProtectedCallWithHandler}};
    lua_pushglobaltable(state);
    SetFunctions(state, protectedCalls, 2);
    lua_pushcfunction(state, &SetMetatable);
    lua_setfield(state, -2, "setmetatable");
    lua_pop(state, 1);

    lua_getglobal(state, LUA_STRLIBNAME);
    lua_pushnil(state);
    lua_setfield(state, -2, "dump");
    Wrap(state, "rep", &Repeat);
    ReplacePatternFunctions(state, -1);
    lua_pop(state, 1);

    lua_getglobal(state, LUA_TABLIBNAME);
    const luaL_Reg tableFunctions[] = {
        {"concat", &Concat}, {"insert", &Insert}, {"remove", &Remove}, {"move", &Move}};
    SetFunctions(state, tableFunctions, 4);
    Wrap(state, "sort", &Sort);
    lua_pop(state, 1);

    // os with the clock functions only; the full library is never made global.
    luaopen_os(state);
    lua_createtable(state, 0, 4);
    for (const char* name : kKeptOsFunctions) {
        lua_getfield(state, -2, name);
        lua_setfield(state, -2, name);
    }
    Wrap(state, "date", &Date);
    lua_setglobal(state, LUA_OSLIBNAME);
    lua_pop(state, 1);
}

} // namespace LuaSandbox
