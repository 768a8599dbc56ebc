# Writes INPUT's text into OUTPUT as a C++ raw string literal named SYMBOL.
file(READ ${INPUT} text)
string(FIND "${text}" ")nivra_embed\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw-string delimiter")
endif()
file(WRITE ${OUTPUT} "// Generated from ${INPUT}; do not edit.\n#include <string_view>\nnamespace nivra::embedded {\nextern const std::string_view ${SYMBOL};\nconst std::string_view ${SYMBOL} = R\"nivra_embed(${text})nivra_embed\";\n}\n")
