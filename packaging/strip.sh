#!/bin/sh
# strip as the package's install step calls it (CMAKE_STRIP), also dropping the .comment
# section, which only names the compilers that made the program.
exec strip --remove-section=.comment "$@"
