# The scanner's images are looked at through the codecs themselves.
target_link_libraries(${target} PRIVATE krv_codecs)
