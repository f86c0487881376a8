# The tests load the resource-library stand-in by its plain name from this program's run path.
# Under the sanitizers the loader is entered from the sanitizer runtime, which has no run path
# of its own; an old-style run path of the program is searched for such loads as well.
target_link_options(${target} PRIVATE -Wl,--disable-new-dtags)
