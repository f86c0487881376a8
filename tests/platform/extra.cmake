# The version test loads the built library.
add_dependencies(${target} KrvStmApi)
