#version 130

// The atlas holds coverage in its red channel; the text is white, blended over the
// window by that coverage.
uniform sampler2D atlas;

in vec2 coord;
out vec4 colour;

void main()
{
    colour = vec4(1.0, 1.0, 1.0, texture(atlas, coord).r);
}
