# Runs meridell-measure: usage, practice pictures measured into a table that meridell-report
# reads, a table never written over without --force, check pages, and no table when no
# picture gives a row.
function(run expected_code)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT code EQUAL expected_code)
    message(FATAL_ERROR "${ARGN}: exit ${code}, expected ${expected_code}\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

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
