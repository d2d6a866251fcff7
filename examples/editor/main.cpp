// editor: one paragraph of text to edit, in English, Hebrew and Arabic with one word
// in bold amber, drawn as styled spans with shaping on. Type through SDL's text
// input; arrows move the caret across the screen (with Ctrl by word), Home and End
// to the left and right ends of its line, Up and Down between lines; Shift with any of them, a
// Shift-click or a drag selects; Backspace and Delete remove a cluster or the
// selection. Where the carets stand apart at a change of direction both are shown:
// the primary green and two pixels wide, the secondary magenta and one. After each
// frame it prints one line of what it drew on standard output, for a checker:
//   frame N caret OFFSET X Y SECONDARY_X HEIGHT anchor OFFSET len BYTES rects K X Y W H ...
// Close the window to quit.
//   editor [PIXEL_HEIGHT]    default: 24 px
#include <SDL2/SDL.h>
#include <SDL2/SDL_opengl.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ren/ren.h>
#include <string>
#include <vector>

namespace {

constexpr int window_w = 640;
constexpr int window_h = 100;
const ren_rect box = {20, 20, window_w - 40, window_h - 40};

// The text and where its bold word lies; the caret and the other end of the selection.
struct document {
    std::string text = "Edit me: English, \u05e2\u05d1\u05e8\u05d9\u05ea and "
                       "\u0627\u0644\u0639\u0631\u0628\u064a\u0629, with one bold word in a paragraph that wraps.";
    int bold_start = 0, bold_end = 0;
    int caret = 0, anchor = 0;
    ren_font *body = nullptr, *bold = nullptr;
};

std::vector<ren_span> spans_of(const document &d)
{
    const int n = static_cast<int>(d.text.size());
    return {{0, d.bold_start, d.body, 235, 235, 235, 255},
            {d.bold_start, d.bold_end, d.bold, 255, 190, 60, 255},
            {d.bold_end, n, d.body, 235, 235, 235, 255}};
}

// The editing calls over the document as it is drawn.
struct view {
    std::vector<ren_span> spans;
    const document *d;
    explicit view(const document &doc) : spans(spans_of(doc)), d(&doc) {}
    int len() const { return static_cast<int>(d->text.size()); }
    int move(int offset, int how) const
    {
        return ren_spans_move(d->text.data(), len(), spans.data(), 3, &box, REN_ALIGN_LEFT, offset, how);
    }
    int hit(int x, int y) const
    {
        int offset = 0, trailing = 0;
        if (ren_spans_hit(d->text.data(), len(), spans.data(), 3, &box, REN_ALIGN_LEFT, x, y, &offset, &trailing) < 0)
            return d->caret;
        return offset;
    }
    ren_caret caret(int offset) const
    {
        ren_caret c{};
        if (ren_spans_caret(d->text.data(), len(), spans.data(), 3, &box, REN_ALIGN_LEFT, offset, &c) != 0)
            c = {box.x, box.y, box.x, 0};
        return c;
    }
    std::vector<ren_rect> selection(int a, int b) const
    {
        std::vector<ren_rect> rects(16);
        const int n = ren_spans_selection(d->text.data(), len(), spans.data(), 3, &box, REN_ALIGN_LEFT, a, b,
                                          rects.data(), static_cast<int>(rects.size()));
        rects.resize(static_cast<size_t>(std::clamp(n, 0, 16)));
        return rects;
    }
};

// Removes bytes [a, b): the bold word's ends move with the text after them.
void erase(document *d, int a, int b)
{
    if (a > b)
        std::swap(a, b);
    d->text.erase(static_cast<size_t>(a), static_cast<size_t>(b - a));
    for (int *end : {&d->bold_start, &d->bold_end})
        *end = *end >= b ? *end - (b - a) : std::min(*end, a);
    d->caret = d->anchor = a;
}

// Puts s where the caret is, over the selection: text typed at the bold word's end
// goes on in bold.
void insert(document *d, const char *s)
{
    erase(d, d->caret, d->anchor);
    const int n = static_cast<int>(SDL_strlen(s));
    d->text.insert(static_cast<size_t>(d->caret), s);
    if (d->bold_start > d->caret)
        d->bold_start += n;
    if (d->bold_end >= d->caret)
        d->bold_end += n;
    d->caret = d->anchor = d->caret + n;
}

int line_height(const document &d)
{
    ren_metrics a{}, b{};
    if (ren_font_metrics(d.body, &a) != 0 || ren_font_metrics(d.bold, &b) != 0)
        return 0;
    return std::max(a.line_height, b.line_height);
}

void key(document *d, const SDL_Keysym &k)
{
    const view v(*d);
    const bool shift = (k.mod & KMOD_SHIFT) != 0;
    const bool ctrl = (k.mod & KMOD_CTRL) != 0;
    const ren_caret at = v.caret(d->caret);
    const int lh = line_height(*d);
    int to = -1;
    switch (k.sym) {
    case SDLK_LEFT:
        to = v.move(d->caret, ctrl ? REN_MOVE_WORD_PREV : REN_MOVE_LEFT);
        break;
    case SDLK_RIGHT:
        to = v.move(d->caret, ctrl ? REN_MOVE_WORD_NEXT : REN_MOVE_RIGHT);
        break;
    case SDLK_HOME:
    case SDLK_END:
        to = v.hit(k.sym == SDLK_HOME ? box.x - 10000 : box.x + 10000, at.y + lh / 2);
        // The end of a line that wraps is the place where the next one starts, drawn
        // there: the place before it is this line's last.
        if (v.caret(to).line != at.line)
            to = v.move(to, REN_MOVE_PREV);
        break;
    case SDLK_UP:
        to = v.hit(at.x, at.y - lh / 2);
        break;
    case SDLK_DOWN:
        to = v.hit(at.x, at.y + lh + lh / 2);
        break;
    case SDLK_BACKSPACE:
    case SDLK_DELETE:
        if (d->caret == d->anchor)
            d->anchor = v.move(d->caret, k.sym == SDLK_BACKSPACE ? REN_MOVE_PREV : REN_MOVE_NEXT);
        erase(d, d->caret, d->anchor);
        return;
    case SDLK_ESCAPE:
        d->anchor = d->caret;
        return;
    default:
        return;
    }
    if (to < 0)
        return;
    d->caret = to;
    if (!shift)
        d->anchor = to;
}

// Fills a rectangle of the window (top-left origin) with a colour: a scissored clear.
void fill(const ren_rect &r, float red, float green, float blue)
{
    glScissor(r.x, window_h - r.y - r.h, r.w, r.h);
    glClearColor(red, green, blue, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

void draw(const document &d, SDL_Window *win, int frame)
{
    const view v(d);
    // ren keeps the scissor test on in its context: a clear of the whole window turns
    // it off for the clear.
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0.3f, 0.3f, 0.3f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    const std::vector<ren_rect> rects = v.selection(d.anchor, d.caret);
    for (const ren_rect &r : rects)
        fill(r, 0.2f, 0.4f, 0.8f);
    ren_draw_spans(d.text.data(), v.len(), v.spans.data(), 3, &box, REN_ALIGN_LEFT, nullptr);
    const ren_caret c = v.caret(d.caret);
    const int h = line_height(d);
    if (c.secondary_x != c.x)
        fill({c.secondary_x, c.y, 1, h}, 1.0f, 0.0f, 1.0f);
    fill({c.x, c.y, 2, h}, 0.0f, 1.0f, 0.0f);
    SDL_GL_SwapWindow(win);
    printf("frame %d caret %d %d %d %d %d anchor %d len %d rects %zu", frame, d.caret, c.x, c.y, c.secondary_x, h,
           d.anchor, v.len(), rects.size());
    for (const ren_rect &r : rects)
        printf(" %d %d %d %d", r.x, r.y, r.w, r.h);
    printf("\n");
    fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    const int pixel_height = argc > 1 ? atoi(argv[1]) : 24;
    SDL_Window *win = SDL_CreateWindow("ren editor", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, window_w,
                                       window_h, SDL_WINDOW_OPENGL);
    if (win == nullptr) {
        fprintf(stderr, "editor: no window: %s\n", SDL_GetError());
        return 1;
    }
    ren_options options = {};
    options.font_path = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    options.pixel_height = pixel_height;
    if (ren_init_with(win, &options) != 0) {
        fprintf(stderr, "editor: %s\n", ren_strerror());
        return 1;
    }
    document d;
    d.body = ren_default_font();
    d.bold = ren_font_open("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", pixel_height);
    if (d.bold == nullptr || ren_font_set_shaping(d.body, 1) != 0 || ren_font_set_shaping(d.bold, 1) != 0) {
        fprintf(stderr, "editor: %s\n", ren_strerror());
        return 1;
    }
    d.bold_start = static_cast<int>(d.text.find("bold"));
    d.bold_end = d.bold_start + 4;
    SDL_StartTextInput();
    int frame = 0;
    draw(d, win, frame++);

    int status = 0;
    bool dragging = false;
    SDL_Event e;
    for (;;) {
        if (SDL_WaitEvent(&e) == 0) {
            status = 1;
            break;
        }
        if (e.type == SDL_QUIT)
            break;
        switch (e.type) {
        case SDL_TEXTINPUT:
            insert(&d, e.text.text);
            break;
        case SDL_KEYDOWN:
            key(&d, e.key.keysym);
            break;
        case SDL_MOUSEBUTTONDOWN:
            if (e.button.button == SDL_BUTTON_LEFT) {
                d.caret = view(d).hit(e.button.x, e.button.y);
                if ((SDL_GetModState() & KMOD_SHIFT) == 0)
                    d.anchor = d.caret;
                dragging = true;
            }
            break;
        case SDL_MOUSEBUTTONUP:
            dragging = false;
            break;
        case SDL_MOUSEMOTION:
            if (!dragging)
                continue;
            d.caret = view(d).hit(e.motion.x, e.motion.y);
            break;
        case SDL_WINDOWEVENT:
            break;
        default:
            continue;
        }
        draw(d, win, frame++);
    }
    ren_free();
    SDL_DestroyWindow(win);
    SDL_Quit();
    return status;
}
