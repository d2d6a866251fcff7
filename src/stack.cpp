// stack: one template for the two vertex stacks, with the typed names as thin
// wrappers. Owns nothing but each stack's storage, which grows with realloc; never
// touches GL.
#include "stack.h"

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int stack_step = 8;

template <typename T>
typed_stack<T> stack_init()
{
    return {nullptr, 0, 0};
}

// Adds step elements of capacity whose contents are left as they come; grow is
// this and zeroing them.
template <typename T>
int stack_enlarge(typed_stack<T> *s, int step)
{
    // A capacity counts fewer than 2^31 elements.
    if (s == nullptr || step < 1 || step > INT_MAX - s->size)
        return -1;
    // realloc into a temporary: on failure the old block is still the stack's.
    void *bigger = realloc(s->items, (static_cast<size_t>(s->size) + step) * sizeof(T));
    if (bigger == nullptr)
        return -1;
    s->items = static_cast<T *>(bigger);
    s->size += step;
    return 0;
}

template <typename T>
int stack_grow(typed_stack<T> *s, int step)
{
    if (stack_enlarge(s, step) != 0)
        return -1;
    memset(static_cast<void *>(s->items + s->size - step), 0, static_cast<size_t>(step) * sizeof(T));
    return 0;
}

template <typename T>
int stack_push(typed_stack<T> *s, const T *e)
{
    if (s == nullptr || e == nullptr)
        return -1;
    if (s->idx >= s->size && stack_grow(s, stack_step) != 0)
        return -1;
    s->items[s->idx++] = *e;
    return 0;
}

template <typename T>
T stack_pop(typed_stack<T> *s)
{
    if (s == nullptr || s->idx == 0)
        return T{};
    return s->items[--s->idx];
}

template <typename T>
int stack_clear(typed_stack<T> *s)
{
    if (s == nullptr)
        return -1;
    s->idx = 0;
    return 0;
}

template <typename T>
int stack_free(typed_stack<T> *s)
{
    if (s == nullptr)
        return 0;
    stack_clear(s);
    free(s->items);
    s->items = nullptr;
    s->size = 0;
    return 0;
}

} // namespace

// OpenGL reads the element arrays as they lie: 16 bytes, texel data at byte 8.
static_assert(sizeof(v_text) == 16 && offsetof(v_text, pos) == 0 && offsetof(v_text, uv) == 8);
static_assert(sizeof(v_col) == 16 && offsetof(v_col, pos) == 0 && offsetof(v_col, col) == 8);

vtstack vtstack_init() { return stack_init<v_text>(); }
int vtstack_grow(vtstack *stack, int step) { return stack_grow(stack, step); }
int vtstack_push(vtstack *stack, const v_text *e) { return stack_push(stack, e); }
v_text vtstack_pop(vtstack *stack) { return stack_pop(stack); }
int vtstack_clear(vtstack *stack) { return stack_clear(stack); }
int vtstack_free(vtstack *stack) { return stack_free(stack); }
int vtstack_enlarge(vtstack *stack, int step) { return stack_enlarge(stack, step); }

vcstack vcstack_init() { return stack_init<v_col>(); }
int vcstack_grow(vcstack *stack, int step) { return stack_grow(stack, step); }
int vcstack_push(vcstack *stack, const v_col *e) { return stack_push(stack, e); }
v_col vcstack_pop(vcstack *stack) { return stack_pop(stack); }
int vcstack_clear(vcstack *stack) { return stack_clear(stack); }
int vcstack_free(vcstack *stack) { return stack_free(stack); }
