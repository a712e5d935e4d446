# SPDX-License-Identifier: GPL-2.0-or-later
# cmake -DIN=FILE -DOUT=FILE -P installed_docs.cmake
# The guide IN as it is installed: flat in the doc directory beside
# README.md, with the licence as "copyright". Links into docs/ and out of
# it are made to lead there.
file(READ "${IN}" text)
string(REPLACE "](docs/" "](" text "${text}")
string(REPLACE "](../README.md" "](README.md" text "${text}")
string(REPLACE "](LICENSE)" "](copyright)" text "${text}")
file(WRITE "${OUT}" "${text}")
