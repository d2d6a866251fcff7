# Writes OUTPUT, a C++ source defining builtin_vertex_shader and
# builtin_fragment_shader from the bytes of VERTEX and FRAGMENT.
# Run as: cmake -DVERTEX=... -DFRAGMENT=... -DOUTPUT=... -P embed_shaders.cmake
function(embed name path out)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR length "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  set(${out} "namespace {\nconst char ${name}_bytes[] = {${bytes} 0};\n}\nconst shader_text ${name} = {${name}_bytes, ${length}};\n" PARENT_SCOPE)
endfunction()

embed(builtin_vertex_shader "${VERTEX}" vertex)
embed(builtin_fragment_shader "${FRAGMENT}" fragment)
file(WRITE "${OUTPUT}.tmp" "// Made by cmake/embed_shaders.cmake from the shader files; do not edit.\n#include \"builtin_shaders.h\"\n\n${vertex}\n${fragment}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
