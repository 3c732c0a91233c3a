# Turns the page's files into a C++ source: cmake -DOUT=file.cpp -DLIST=assets.list -P this, the
# list holding one "url|content type|file" (text files, UTF-8) a line. Each file becomes a byte array and one entry of
# korvo_tool::panel::kAssets.
file(STRINGS "${LIST}" ASSETS)
set(arrays "")
set(entries "")
set(n 0)
foreach(asset IN LISTS ASSETS)
  string(REPLACE "|" ";" parts "${asset}")
  list(GET parts 0 url)
  list(GET parts 1 type)
  list(GET parts 2 file)
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" length)
  math(EXPR size "${length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
  string(APPEND arrays "const unsigned char kAsset${n}[] = {\n${bytes}0};\n")
  string(APPEND entries "    {\"${url}\", \"${type}; charset=utf-8\", kAsset${n}, ${size}},\n")
  math(EXPR n "${n} + 1")
endforeach()
file(WRITE "${OUT}.tmp" "// Generated from tools/korvo/panel/web and the chart library; do not edit.\n"
  "#include \"Panel.h\"\n\nnamespace korvo_tool::panel {\n\nnamespace {\n${arrays}}  // namespace\n\n"
  "const Asset kAssets[] = {\n${entries}};\nconst size_t kAssetCount = ${n};\n\n}  // namespace korvo_tool::panel\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
