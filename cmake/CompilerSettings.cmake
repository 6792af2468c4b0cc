# SPDX-License-Identifier: GPL-3.0-or-later
# One interface target carries the language level, Qt defines, warnings and
# sanitizer flags; every target of the project links it.
add_library(tessaline_defaults INTERFACE)
target_compile_features(tessaline_defaults INTERFACE cxx_std_20)
target_compile_definitions(tessaline_defaults INTERFACE
    QT_NO_CAST_FROM_ASCII
    QT_NO_CAST_TO_ASCII
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    QT_DISABLE_DEPRECATED_UP_TO=0x060400)

if(MSVC)
    target_compile_options(tessaline_defaults INTERFACE /W4 /permissive- /utf-8)
    if(TESSALINE_WERROR)
        target_compile_options(tessaline_defaults INTERFACE /WX)
    endif()
else()
    target_compile_options(tessaline_defaults INTERFACE
        -Wall -Wextra -Wshadow -Wold-style-cast -Wnon-virtual-dtor -Wpedantic)
    if(TESSALINE_WERROR)
        target_compile_options(tessaline_defaults INTERFACE -Werror)
    endif()
    if(TESSALINE_SANITIZE)
        target_compile_options(tessaline_defaults INTERFACE
            -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
        target_link_options(tessaline_defaults INTERFACE -fsanitize=address,undefined)
    endif()
endif()
