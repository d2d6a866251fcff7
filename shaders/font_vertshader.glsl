#version 130
#extension GL_ARB_explicit_attrib_location : require

// Positions arrive in window pixels (origin top-left, y down) and texel positions
// in atlas pixels; both as plain integers turned into floats by the attribute path.
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 texel;

uniform ivec2 viewsize;
uniform ivec2 texturesize;

out vec2 coord;

void main()
{
    vec2 ndc = position / vec2(viewsize) * 2.0 - 1.0;
    gl_Position = vec4(ndc.x, -ndc.y, 0.0, 1.0);
    coord = texel / vec2(texturesize);
}
