# Warnings of the project's own code fail its build.
#
# Included after the schema target is defined and before the folders with code are added, so
# that every target of ours gets -Werror and `vexlo_schema` (generated code, built with -w)
# does not. Generated sources compiled into our own targets (the start-up tables) are marked
# -Wno-error where they are added (cmake/VexloStartupTables.cmake). Builds with another
# compiler or instrumentation whose new warnings should not stop them pass -DVEXLO_WERROR=OFF.
option(VEXLO_WERROR "fail the build on a compiler warning in the project's own code" ON)
if(VEXLO_WERROR)
  add_compile_options(-Werror)
endif()
