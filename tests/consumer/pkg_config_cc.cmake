# Compiles and runs a C program with nothing but the flags `pkg-config --cflags --libs tickora`
# prints, as a Makefile would: cmake -DCC=... -DSOURCE=... -DOUTPUT=... [-DEXTRA_FLAGS=...] -P
find_program(PKG_CONFIG_EXECUTABLE NAMES pkg-config pkgconf REQUIRED)
execute_process(COMMAND "${PKG_CONFIG_EXECUTABLE}" --cflags --libs tickora
                OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
message(STATUS "pkg-config --cflags --libs tickora: ${flags}")
separate_arguments(flags UNIX_COMMAND "${flags}")
separate_arguments(extra UNIX_COMMAND "${EXTRA_FLAGS}")
execute_process(COMMAND "${CC}" -std=c99 -Wall -Wextra -pedantic -Werror ${extra} "${SOURCE}" -o "${OUTPUT}" ${flags}
                COMMAND_ECHO STDOUT COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${OUTPUT}" TIMEOUT 30 COMMAND_ERROR_IS_FATAL ANY)
