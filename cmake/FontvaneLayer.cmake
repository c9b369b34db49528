# fontvane_layer(<target> <folder>)
# Gives a subsystem library its include root. Sources include headers as
# "<folder>/Name.h"; the root holds only a link to this one folder, so a target
# reaches the headers of exactly the subsystems it links, and an include of a
# layer above it fails to compile.
function(fontvane_layer target folder)
    set(root ${CMAKE_BINARY_DIR}/include/${folder})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
    target_include_directories(${target} PUBLIC ${root})
    target_compile_definitions(${target} PUBLIC QT_NO_KEYWORDS)
    target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()
