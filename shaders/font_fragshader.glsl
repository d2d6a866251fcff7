#version 130

// The atlas holds coverage in its red channel; the text has the colour textcolor,
// its alpha scaled by that coverage, and is blended over the window.
uniform sampler2D atlas;
uniform vec4 textcolor;

in vec2 coord;
out vec4 colour;

void main()
{
    colour = vec4(textcolor.rgb, textcolor.a * texture(atlas, coord).r);
}
