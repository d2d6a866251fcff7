// stack: the vertex kinds OpenGL reads and the growable arrays that hold them. No
// GL: the layout lays quads out into a vtstack, the GL side uploads its items.
#pragma once

#include <cstdint>

struct vec2_i {
    union { int32_t x; int32_t u; };
    union { int32_t y; int32_t v; };
};

// One text vertex: position in layout pixels, texel position in atlas pixels.
struct v_text {
    vec2_i pos;
    vec2_i uv;
};

// One coloured vertex.
struct v_col {
    vec2_i pos;
    vec2_i col;
};

// A growable array handed to GL as vertex data. items is null until the first
// growth; idx elements are stored, size fit; it grows by 8 elements at a time and
// a failed enlargement leaves storage, capacity and elements as they were.
template <typename T>
struct typed_stack {
    T *items;
    int size;
    int idx;
};
using vtstack = typed_stack<v_text>;
using vcstack = typed_stack<v_col>;

// init: an empty stack, no storage. grow: add step (>= 1) zeroed elements; -1 for a
// null stack or no memory. push: copy *e on top; -1 for null arguments or no memory.
// pop: the top element, taken off; all zero when null or empty. clear: count to 0,
// storage kept; -1 for null. free: release the storage; always 0.
[[nodiscard]] vtstack vtstack_init();
int vtstack_grow(vtstack *stack, int step);
int vtstack_push(vtstack *stack, const v_text *e);
[[nodiscard]] v_text vtstack_pop(vtstack *stack);
int vtstack_clear(vtstack *stack);
int vtstack_free(vtstack *stack);

// grow without the zeroing, for a caller that writes every element it adds before
// reading it: step (>= 1) elements of capacity; -1 as for grow.
int vtstack_enlarge(vtstack *stack, int step);

[[nodiscard]] vcstack vcstack_init();
int vcstack_grow(vcstack *stack, int step);
int vcstack_push(vcstack *stack, const v_col *e);
[[nodiscard]] v_col vcstack_pop(vcstack *stack);
int vcstack_clear(vcstack *stack);
int vcstack_free(vcstack *stack);
