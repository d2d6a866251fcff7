// own_context: ren drawing into a program's own OpenGL 3.3 core-profile context. The
// program draws a textured quad of its own (a 2 x 2 texture of red, green, blue and
// yellow, blending off), ren draws text over it, and the program draws its quad
// again beside the first with the state it had set: ren leaves that state as it found
// it. Drawn once; close the window to quit.
//   own_context [FONT]    default: DejaVu Sans at 24 px
#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <cstdio>
#include <ren/ren.h>

namespace {

constexpr int window_w = 400;
constexpr int window_h = 200;

const char *const vertex_source = R"(#version 330 core
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 texel;
uniform vec2 offset;
out vec2 uv;
void main() { gl_Position = vec4(position + offset, 0.0, 1.0); uv = texel; }
)";
const char *const fragment_source = R"(#version 330 core
in vec2 uv;
uniform sampler2D picture;
out vec4 colour;
void main() { colour = texture(picture, uv); }
)";

GLuint compile(GLenum type, const char *source)
{
    GLuint s = glCreateShader(type);
    glShaderSource(s, 1, &source, nullptr);
    glCompileShader(s);
    return s;
}

// The quad's program, vertex array and texture, bound and left so.
GLint set_up_quad()
{
    GLuint prog = glCreateProgram();
    glAttachShader(prog, compile(GL_VERTEX_SHADER, vertex_source));
    glAttachShader(prog, compile(GL_FRAGMENT_SHADER, fragment_source));
    glLinkProgram(prog);
    glUseProgram(prog);
    // x 20..180 and y 20..180 of the window, as a strip; texture rows from the bottom.
    const float quad[] = {-0.9f, 0.8f, 0, 1, -0.9f, -0.8f, 0, 0, -0.1f, 0.8f, 1, 1, -0.1f, -0.8f, 1, 0};
    GLuint vao = 0, buffer = 0, texture = 0;
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), nullptr);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float),
                          reinterpret_cast<const void *>(2 * sizeof(float)));
    const unsigned char texels[] = {0, 0, 255, 128, 255, 255, 0, 128, 255, 0, 0, 128, 0, 255, 0, 128};
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // The texels are half transparent: with blending on they would mix with the grey.
    glDisable(GL_BLEND);
    return glGetUniformLocation(prog, "offset");
}

} // namespace

int main(int argc, char **argv)
{
    const char *font = argc > 1 ? argv[1] : "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_Window *win = SDL_CreateWindow("ren own context", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                       window_w, window_h, SDL_WINDOW_OPENGL);
    SDL_GLContext gl = win == nullptr ? nullptr : SDL_GL_CreateContext(win);
    if (gl == nullptr) {
        fprintf(stderr, "own_context: no OpenGL 3.3 core context: %s\n", SDL_GetError());
        return 1;
    }
    glewExperimental = GL_TRUE;
    if (glewInit() != GLEW_OK) {
        fprintf(stderr, "own_context: GLEW could not start\n");
        return 1;
    }
    const GLint offset = set_up_quad();

    ren_options options = {};
    options.font_path = font;
    options.pixel_height = 24;
    options.use_current_context = 1;
    if (ren_init_with(win, &options) != 0) {
        fprintf(stderr, "own_context: %s\n", ren_strerror());
        return 1;
    }
    glClearColor(0.3f, 0.3f, 0.3f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glUniform2f(offset, 0.0f, 0.0f);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    ren_font_draw(ren_default_font(), "over GL", 30, 88, nullptr);
    glUniform2f(offset, 1.0f, 0.0f); // 200 px right, with the state the program left
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    SDL_GL_SwapWindow(win);

    int status = 0;
    SDL_Event e;
    for (;;) {
        if (SDL_WaitEvent(&e) == 0) {
            status = 1;
            break;
        }
        if (e.type == SDL_QUIT)
            break;
    }
    ren_free();
    SDL_GL_DeleteContext(gl);
    SDL_DestroyWindow(win);
    SDL_Quit();
    return status;
}
