# Writes OUTPUT, a C++ file holding the bytes of INPUT as vela::kVelaIcon.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hexLength)
math(EXPR size "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n  " bytes "${bytes}")
file(WRITE "${OUTPUT}" "// Generated from resources/vela.ico by platform/gtk/embed_icon.cmake.\n#include \"platform/gtk/gtk_icon.h\"\n\nnamespace vela {\n\nconst unsigned char kVelaIcon[] = {\n  ${bytes}\n};\nconst std::size_t kVelaIconSize = ${size};\n\n}  // namespace vela\n")
