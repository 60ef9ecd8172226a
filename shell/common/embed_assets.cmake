# Writes a C++ source that carries every file of the built page (DIST) into the executable.
# Run at every build; the output is rewritten only when the set of files or a file's bytes
# change, so an unchanged page costs no recompilation. Without a built page a small placeholder
# is embedded instead, so that the window can always be built.
#   cmake -DDIST=<dist folder> -DOUT=<generated .cpp> -DPLACEHOLDER=<folder> -P embed_assets.cmake
if(EXISTS "${DIST}/index.html")
  set(root "${DIST}")
else()
  set(root "${PLACEHOLDER}")
endif()
file(GLOB_RECURSE files RELATIVE "${root}" "${root}/*")
list(SORT files)

function(mime_of path out)
  string(TOLOWER "${path}" p)
  set(m "application/octet-stream")
  if(p MATCHES "\\.html?$")
    set(m "text/html")
  elseif(p MATCHES "\\.(m?js)$")
    set(m "text/javascript")
  elseif(p MATCHES "\\.css$")
    set(m "text/css")
  elseif(p MATCHES "\\.json$|\\.map$")
    set(m "application/json")
  elseif(p MATCHES "\\.svg$")
    set(m "image/svg+xml")
  elseif(p MATCHES "\\.png$")
    set(m "image/png")
  elseif(p MATCHES "\\.ico$")
    set(m "image/x-icon")
  elseif(p MATCHES "\\.woff2$")
    set(m "font/woff2")
  elseif(p MATCHES "\\.woff$")
    set(m "font/woff")
  elseif(p MATCHES "\\.txt$")
    set(m "text/plain")
  endif()
  set(${out} "${m}" PARENT_SCOPE)
endfunction()

set(asm "")
set(table "")
set(decls "")
set(i 0)
foreach(f ${files})
  if(f MATCHES "[\"\\\\\n]")
    message(WARNING "skipping page file with an unusual name: ${f}")
    continue()
  endif()
  file(SHA256 "${root}/${f}" digest)
  file(SIZE "${root}/${f}" size)
  mime_of("${f}" mime)
  # The digest makes the source change whenever the bytes do, which recompiles it.
  string(APPEND asm "    \".balign 16\\n\"\n    \"kestrava_asset_${i}:\\n\"\n"
         "    \".incbin \\\"${root}/${f}\\\"\\n\"  // sha256 ${digest}\n")
  string(APPEND table "    {\"/${f}\", \"${mime}\", kestrava_asset_${i}, ${size}},\n")
  string(APPEND decls "extern \"C\" const unsigned char kestrava_asset_${i}[];\n")
  math(EXPR i "${i} + 1")
endforeach()

set(content "// Generated at build time from the built page; do not edit.
#include \"shell/common/embedded_assets.h\"

// PE/COFF has neither .rodata nor a section stack: name its read-only section and return to
// .text, where the compiler left off.
#ifdef _WIN32
#define KESTRAVA_ASSETS_BEGIN \".section .rdata,\\\"dr\\\"\\n\"
#define KESTRAVA_ASSETS_END \".text\\n\"
#else
#define KESTRAVA_ASSETS_BEGIN \".section .rodata\\n\"
#define KESTRAVA_ASSETS_END \".previous\\n\"
#endif

__asm__(
    KESTRAVA_ASSETS_BEGIN
${asm}    KESTRAVA_ASSETS_END);

${decls}
namespace kestrava::shell {

std::span<const Asset> embeddedAssets() {
  static const Asset assets[] = {
${table}    {\"\", \"\", nullptr, 0},
  };
  return {assets, sizeof(assets) / sizeof(assets[0]) - 1};
}

}  // namespace kestrava::shell
")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
else()
  set(old "")
endif()
if(NOT old STREQUAL content)
  file(WRITE "${OUT}" "${content}")
endif()
