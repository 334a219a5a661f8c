# Runs meridell-measure: usage, practice pictures measured into a table that meridell-report
# reads, a table never written over without --force, check pages, and no table when no
# picture gives a row.
include(${CMAKE_CURRENT_LIST_DIR}/run_program.cmake)

function(expect_in text what)
  string(FIND "${text}" "${what}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "\"${what}\" not in:\n${text}")
  endif()
endfunction()

file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
set(SITE --name MaunaKea --longitude -155.4681 --latitude 19.8207 --height 4205)

run(0 ${MEASURE} --help)
expect_in("${out}" "usage: meridell-measure")
run(2 ${MEASURE})
run(2 ${MEASURE} --longitude 10 ${OUT})                       # no latitude
run(2 ${MEASURE} ${SITE} --north east ${OUT})
run(2 ${MEASURE} ${SITE} --bogus ${OUT})
# A wrong option is named in the first line, the short usage follows.
if(NOT err MATCHES "^meridell-measure: --bogus: no such option\nusage: meridell-measure [^\n]*\nTry 'meridell-measure --help'")
  message(FATAL_ERROR "--bogus is not named in one line before the short usage:\n${err}")
endif()
run(2 ${MEASURE} ${SITE} --north 10 --drift a b ${OUT})
expect_in("${err}" "usage:")
run(0 ${MEASURE} --version)
if(NOT out MATCHES "^meridell-measure [0-9]+\\.[0-9]+")
  message(FATAL_ERROR "meridell-measure --version: ${out}")
endif()

# Practice pictures: a picture every 40 minutes, turned and mirrored.
run(0 ${SIMULATE} --pictures ${OUT}/pictures ${SITE} --step 40 --size 500 --sun-diameter 420 --north 30 --mirror)
expect_in("${out}" "pictures and truth.txt")
run(3 ${SIMULATE} --pictures ${OUT}/pictures ${SITE} --step 40 --size 500 --sun-diameter 420)
expect_in("${err}" "exists already")
run(0 ${MEASURE} ${SITE} --north 30 --mirror -o ${OUT}/measured.txt --pages ${OUT}/pages ${OUT}/pictures)
expect_in("${err}" "pictures measured")
file(READ ${OUT}/measured.txt table)
expect_in("${table}" "site:\tMaunaKea\t")
expect_in("${table}" "orientation: --north 30.00 --mirror")
expect_in("${table}" ".png\t")
file(GLOB pages ${OUT}/pages/*.png)
list(LENGTH pages count)
if(count LESS 8)
  message(FATAL_ERROR "check pages missing: ${pages}")
endif()
run(0 ${REPORT} --json ${OUT}/measured.txt)

# Never over an existing table without --force; the table stays as it was.
file(WRITE ${OUT}/kept.txt "mine\n")
run(3 ${MEASURE} ${SITE} --north 30 --mirror -o ${OUT}/kept.txt ${OUT}/pictures)
file(READ ${OUT}/kept.txt kept)
if(NOT kept STREQUAL "mine\n")
  message(FATAL_ERROR "an existing table was written over")
endif()
run(0 ${MEASURE} ${SITE} --north 30 --mirror --force -o ${OUT}/kept.txt ${OUT}/pictures)
file(GLOB partial ${OUT}/kept.txt.*)
if(partial)
  message(FATAL_ERROR "a temporary file was left: ${partial}")
endif()

# Without any orientation: from the planet's track, with the advice to free the rotation.
run(0 ${MEASURE} ${SITE} -o ${OUT}/track.txt ${OUT}/pictures)
expect_in("${err}" "--free rotation")
file(READ ${OUT}/track.txt table)
expect_in("${table}" "mirrored")

# No picture gives a row: exit 1 with the reasons, no table.
file(WRITE ${OUT}/empty/not_a_picture.png "no")
run(1 ${MEASURE} ${SITE} --north 0 -o ${OUT}/none.txt ${OUT}/empty/not_a_picture.png)
expect_in("${err}" "left out")
if(EXISTS ${OUT}/none.txt)
  message(FATAL_ERROR "a table without rows was written")
endif()

# A full disk (the file size limit): the table's name and why, and nothing left.
file(MAKE_DIRECTORY ${OUT}/full)
run(3 sh -c "ulimit -f 1 && exec \"$@\"" limited ${MEASURE} ${SITE} --north 30 --mirror -o ${OUT}/full/table.txt
    ${OUT}/pictures)
expect_in("${err}" "meridell-measure: ${OUT}/full/table.txt: cannot write: the file would pass the size limit")
file(GLOB left ${OUT}/full/*)
if(left)
  message(FATAL_ERROR "left on a full disk: ${left}")
endif()
# A FIFO as the table and a linked folder (with a trailing slash) for the pages: both refused,
# neither written through.
execute_process(COMMAND mkfifo ${OUT}/fifo.txt)
file(MAKE_DIRECTORY ${OUT}/real)
file(CREATE_LINK ${OUT}/real ${OUT}/lnk SYMBOLIC)
run(3 ${MEASURE} ${SITE} --north 30 --mirror --force -o ${OUT}/fifo.txt --pages ${OUT}/lnk/ ${OUT}/pictures)
expect_in("${err}" "${OUT}/fifo.txt: cannot write: not an ordinary file but a FIFO (named pipe)")
expect_in("${err}" "${OUT}/lnk/: cannot write into it: a symbolic link")
file(GLOB left ${OUT}/real/*)
execute_process(COMMAND test -p ${OUT}/fifo.txt RESULT_VARIABLE not_fifo)
if(left OR not_fifo)
  message(FATAL_ERROR "written through a link, or the FIFO replaced: ${left}")
endif()
# A picture's name is shown safely: no escape sequence reaches the terminal raw.
string(ASCII 27 esc)
run(1 ${MEASURE} ${SITE} ${OUT}/${esc}[2Jpicture.png)
string(FIND "${err}" "${esc}" raw)
if(NOT raw EQUAL -1 OR NOT err MATCHES "\\\\x1B\\[2Jpicture.png")
  message(FATAL_ERROR "a picture's name not shown safely:\n${err}")
endif()
