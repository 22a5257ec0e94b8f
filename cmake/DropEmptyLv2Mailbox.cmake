# Removes the maintainer's empty e-mail address from an LV2 bundle's description (run with
# -DTTL=<bundle>/dsp.ttl). JUCE's LV2 wrapper writes "foaf:mbox <COMPANY_EMAIL>" whether or not an
# address is given; an empty one reads as the address of the description file itself.
file(READ "${TTL}" description)
string(REGEX REPLACE "[ \t]*foaf:mbox <> ;\n" "" cleaned "${description}")

if(NOT cleaned STREQUAL description)
    file(WRITE "${TTL}" "${cleaned}")
endif()
