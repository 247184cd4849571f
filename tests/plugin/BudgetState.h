// A Lua state whose allocator can be given a budget, to make Lua run out of
// memory at every point of a call in turn.
//
//   BudgetState   a state with the standard libraries; limit(bytes) lets only
//                 that many more bytes be taken, unlimited() lifts the limit
//
// Notes:
//   1. Only growth is refused: Lua 5.1 counts on a shrinking or freeing call
//      never failing.
#ifndef KEL_TESTS_PLUGIN_BUDGETSTATE_H
#define KEL_TESTS_PLUGIN_BUDGETSTATE_H

#include <cstddef>
#include <cstdlib>

#include <lua.hpp>

class BudgetState {
 public:
  BudgetState() : L_(lua_newstate(allocate, this)) { luaL_openlibs(L_); }
  ~BudgetState() { lua_close(L_); }
  BudgetState(const BudgetState&) = delete;
  BudgetState& operator=(const BudgetState&) = delete;

  lua_State* L() const { return L_; }
  void limit(size_t bytes) {
    left_ = bytes;
    limited_ = true;
  }
  void unlimited() { limited_ = false; }

 private:
  static void* allocate(void* self, void* block, size_t oldSize, size_t newSize) {
    auto* state = static_cast<BudgetState*>(self);
    if (newSize == 0) {
      std::free(block);
      return nullptr;
    }
    if (state->limited_ && newSize > oldSize) {
      if (newSize - oldSize > state->left_) return nullptr;
      state->left_ -= newSize - oldSize;
    }
    return std::realloc(block, newSize);
  }

  size_t left_ = 0;
  bool limited_ = false;
  lua_State* L_;  // last: made once the budget's fields are set
};

#endif  // KEL_TESTS_PLUGIN_BUDGETSTATE_H
