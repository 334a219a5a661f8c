# Runs meridell-report on the example tables and checks its output, exit codes and pictures.
function(run expected_code)
  execute_process(COMMAND ${REPORT} ${ARGN} RESULT_VARIABLE code OUTPUT_VARIABLE out
                  ERROR_VARIABLE err WORKING_DIRECTORY ${EXAMPLES})
  if(NOT code EQUAL expected_code)
    message(FATAL_ERROR "meridell-report ${ARGN}: exit ${code}, expected ${expected_code}\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

function(expect_line text)
  string(FIND "${out}" "${text}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "missing line \"${text}\" in:\n${out}")
  endif()
endfunction()

# The messages hold `text`; `what` says what is not explained otherwise.
function(expect_in_error text what)
  string(FIND "${err}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${what}:\n${err}")
  endif()
endfunction()

# Text: the transit, each site's 14 lines and the place as read, the comparison's title and
# four estimates, the joint fit with the astronomical unit and how far it lies from the known
# value, and a line for each of its sites.
run(0 tableofVenuspositions.txt tableofVenuspositionsSDO.txt)
string(REGEX MATCHALL "\n" lines "${out}")
list(LENGTH lines count)
if(NOT count EQUAL 41)
  message(FATAL_ERROR "expected 41 lines, got ${count}:\n${out}")
endif()
foreach(text "\n  astronomical unit = 149 [0-9]+0 000 km ± [0-9]+0 000 km\n"
             "\n  [0-2]\\.[0-9] sigma from the known value \\(8\\.794143\", 149 597 870\\.7 km\\)\n")
  if(NOT out MATCHES "${text}")
    message(FATAL_ERROR "the joint fit's text lacks ${text}:\n${out}")
  endif()
endforeach()
expect_line(" MaunaKea, Mauna Kea Observatories, Hawaii USA ")
expect_line("place as read: longitude -155.4681°, latitude 19.8207°, height 4205 m")
expect_line("place as read: the satellite, where each observation puts it (fields 13 to 15)")
expect_line(" extrapolated times of contact: ")
expect_line("line fit:")
expect_line("centre of transit (green dot):")
expect_line("Comparison Mauna Kea Observatories,Hawaii USA/Solar Dynamics Observatory,geosynchronous orbit ")
string(REGEX MATCH "piS \\(median of measured values\\) = ([0-9.]+)\"" estimate "${out}")
if(NOT CMAKE_MATCH_1 OR CMAKE_MATCH_1 LESS 8.5 OR CMAKE_MATCH_1 GREATER 9.1)
  message(FATAL_ERROR "measured estimate far from 8.79 arcsec:\n${out}")
endif()

# JSON: every number of both sites and the comparison.
run(0 --json tableofVenuspositions.txt tableofVenuspositionsSDO.txt)
string(JSON transit GET "${out}" transit)
string(JSON sites LENGTH "${out}" sites)
string(JSON satellite GET "${out}" sites 1 satellite)
string(JSON count GET "${out}" sites 0 count)
string(JSON curve LENGTH "${out}" comparison curve)
string(JSON t_start GET "${out}" comparison t_start)
string(JSON text0 GET "${out}" sites 0 page_text 0)
if(NOT transit EQUAL 2012 OR NOT sites EQUAL 2 OR NOT satellite STREQUAL "ON" OR NOT count EQUAL 72
   OR NOT t_start EQUAL -90 OR NOT curve EQUAL 70 OR NOT text0 STREQUAL " MaunaKea, Mauna Kea Observatories, Hawaii USA ")
  message(FATAL_ERROR "unexpected JSON: ${transit} ${sites} ${satellite} ${count} ${t_start} ${curve} '${text0}'")
endif()

string(JSON parallax GET "${out}" joint parallax)
string(JSON heights GET "${out}" joint heights)
string(JSON joint_sites GET "${out}" joint sites)
if(parallax LESS 8.7 OR parallax GREATER 8.9 OR NOT joint_sites EQUAL 2 OR NOT heights STREQUAL "[ 4205.0, 0.0 ]")
  message(FATAL_ERROR "unexpected joint fit: ${parallax} ${joint_sites} ${heights}")
endif()
# How far from the known value, in the estimate's sigmas; the unit with its error.
string(JSON sigmas GET "${out}" joint sigmas_from_known)
string(JSON known GET "${out}" joint known_parallax)
string(JSON au GET "${out}" joint au_km)
string(JSON au_sigma GET "${out}" joint au_sigma_km)
string(JSON hint TYPE "${out}" joint per_site 0 hint)
if(sigmas LESS -3 OR sigmas GREATER 3 OR NOT known EQUAL 8.794143 OR au LESS 149000000 OR au GREATER 150200000
   OR au_sigma LESS 100000 OR au_sigma GREATER 500000 OR NOT hint STREQUAL "NULL")
  message(FATAL_ERROR "unexpected verdict of the joint fit: ${sigmas} ${known} ${au} ${au_sigma} ${hint}")
endif()

run(0 --json 2004/2004_Greenwich.txt)
string(JSON transit GET "${out}" transit)
string(JSON comparison TYPE "${out}" comparison)
string(JSON joint TYPE "${out}" joint)
if(NOT transit EQUAL 2004 OR NOT comparison STREQUAL "NULL" OR NOT joint STREQUAL "NULL")
  message(FATAL_ERROR "unexpected one-site JSON:\n${out}")
endif()

# Three tables: each site, no comparison, the joint fit of all, with the default options: the
# examples are measured through the air, whose conditions their site lines give.
run(0 --json tableofVenuspositions.txt tableofVenuspositionsSDO.txt 2012_SidingSpring.txt)
string(JSON sites LENGTH "${out}" sites)
string(JSON comparison TYPE "${out}" comparison)
string(JSON joint_sites GET "${out}" joint sites)
string(JSON observations GET "${out}" joint observations)
if(NOT sites EQUAL 3 OR NOT comparison STREQUAL "NULL" OR NOT joint_sites EQUAL 3 OR NOT observations EQUAL 209)
  message(FATAL_ERROR "unexpected three-site JSON: ${sites} ${comparison} ${joint_sites} ${observations}")
endif()
string(JSON refraction GET "${out}" joint refraction)
string(JSON lowest GET "${out}" joint min_altitude_deg)
string(JSON reference GET "${out}" joint reference)
string(JSON free LENGTH "${out}" joint free)
string(JSON per_site LENGTH "${out}" joint per_site)
string(JSON name GET "${out}" joint per_site 2 name)
string(JSON used GET "${out}" joint per_site 2 used)
string(JSON contacts LENGTH "${out}" joint per_site 2 contacts)
string(JSON c1 GET "${out}" joint per_site 2 contacts 0)
string(JSON temperature GET "${out}" joint per_site 2 temperature_c)
string(JSON pressure GET "${out}" joint per_site 2 pressure_hpa)
string(JSON rotation TYPE "${out}" joint per_site 2 rotation_sigma_deg)
string(JSON outliers LENGTH "${out}" joint per_site 2 outliers)
string(JSON satellite_air TYPE "${out}" joint per_site 1 temperature_c)
if(NOT refraction STREQUAL "ON" OR NOT lowest EQUAL 10 OR NOT reference EQUAL 2 OR NOT free EQUAL 0
   OR NOT per_site EQUAL 3 OR NOT name STREQUAL "SidingSpring" OR NOT used EQUAL 71 OR NOT contacts EQUAL 4
   OR c1 LESS -110 OR c1 GREATER -100 OR NOT temperature EQUAL 9 OR NOT pressure EQUAL 884
   OR NOT rotation STREQUAL "NULL" OR NOT outliers EQUAL 0 OR NOT satellite_air STREQUAL "NULL")
  message(FATAL_ERROR "unexpected per-site JSON:\n${out}")
endif()
run(0 tableofVenuspositions.txt tableofVenuspositionsSDO.txt 2012_SidingSpring.txt)
string(REGEX MATCH "joint fit of 3 sites, 209 observations: piS = 8\\.(7[0-9]|80)[0-9]+\" ± 0\\.0[0-9]+\"\n" joint "${out}")
if(NOT joint)
  message(FATAL_ERROR "no joint fit line:\n${out}")
endif()
expect_line("  SDO: 70 observations used; in space, no air; the reference frame and clock; contacts from the fit C1 22:08:38.9, C2 22:25:34.6, C3 04:14:53.5, C4 04:35:09.6 UT")
string(REGEX MATCH "  SidingSpring: 71 observations used; refraction at 9\\.0 °C, 884\\.0 hPa; frame and clock as given; contacts from the fit C1 22:1[0-9:.]+, C2 [0-9:.]+, C3 [0-9:.]+, C4 04:4[0-9:.]+ UT\n" line "${out}")
if(NOT line)
  message(FATAL_ERROR "no line of what the joint fit did with Siding Spring:\n${out}")
endif()
# Without the air, the fit is told so.
run(0 --json --no-refraction tableofVenuspositions.txt tableofVenuspositionsSDO.txt)
string(JSON refraction GET "${out}" joint refraction)
string(JSON lowest GET "${out}" joint min_altitude_deg)
string(JSON temperature TYPE "${out}" joint per_site 0 temperature_c)
if(NOT refraction STREQUAL "OFF" OR NOT lowest EQUAL 0 OR NOT temperature STREQUAL "NULL")
  message(FATAL_ERROR "unexpected airless joint fit:\n${out}")
endif()

# By default the fit models refraction and leaves out rows with the Sun below 10 degrees; a
# site line without the air's conditions has the standard atmosphere at the site's height.
file(MAKE_DIRECTORY ${OUT})
file(READ ${EXAMPLES}/tableofVenuspositions.txt mauna_kea)
string(REPLACE "\t4205 m\t5 C\t615 hPa\t" "\t4205 m\t" mauna_kea "${mauna_kea}")
file(WRITE ${OUT}/no_air.txt "${mauna_kea}")
run(0 --json ${OUT}/no_air.txt tableofVenuspositionsSDO.txt --free auto)
string(JSON refraction GET "${out}" joint refraction)
string(JSON lowest GET "${out}" joint min_altitude_deg)
string(JSON low GET "${out}" joint per_site 0 left_out_low_sun)
string(JSON temperature GET "${out}" joint per_site 0 temperature_c)
string(JSON pressure GET "${out}" joint per_site 0 pressure_hpa)
string(JSON reference GET "${out}" joint reference)
# What auto kept of Mauna Kea's terms, each with why; the reference keeps none.
string(JSON kept TYPE "${out}" joint per_site 0 auto)
string(JSON kept_by_reference LENGTH "${out}" joint per_site 1 auto)
if(NOT refraction STREQUAL "ON" OR NOT lowest EQUAL 10 OR NOT low EQUAL 4 OR NOT temperature EQUAL 10
   OR pressure LESS 600.0 OR pressure GREATER 600.2 OR NOT reference EQUAL 2 OR NOT kept STREQUAL "OBJECT"
   OR NOT kept_by_reference EQUAL 0)
  message(FATAL_ERROR "unexpected default joint fit:\n${out}")
endif()
run(0 --min-altitude 30 --keep-outliers tableofVenuspositions.txt tableofVenuspositionsSDO.txt)
string(REGEX MATCH "MaunaKea: [0-9]+ observations used, [0-9]+ with the Sun below 30° left out" line "${out}")
if(NOT line)
  message(FATAL_ERROR "--min-altitude 30 not said:\n${out}")
endif()

# A site whose frame is turned 0.5 degrees: with its frame fixed, the fit says what its residuals
# show and how to free it; with --free auto it is freed and nothing is said.
execute_process(COMMAND ${SIMULATE} --force --name Turned --longitude -155.4681 --latitude 19.8207 --height 4205
                --noise 0.002 --seed 3 --rotation 0.5 ${OUT}/turned.txt RESULT_VARIABLE code OUTPUT_QUIET)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "meridell-simulate --rotation: exit ${code}")
endif()
run(0 --json ${OUT}/turned.txt tableofVenuspositionsSDO.txt)
string(JSON hint GET "${out}" joint per_site 0 hint)
string(JSON reference_hint TYPE "${out}" joint per_site 1 hint)
if(NOT hint MATCHES "^frame turned\\? try --free auto \\(it finds rotation 0\\.[3-7][0-9]° ± 0\\.[0-9]+°\\)$"
   OR NOT reference_hint STREQUAL "NULL")
  message(FATAL_ERROR "no hint of the turned frame: '${hint}' ${reference_hint}")
endif()
run(0 ${OUT}/turned.txt tableofVenuspositionsSDO.txt)
string(FIND "${out}" "frame and clock as given; contacts from the fit" at)
string(FIND "${out}" "UT; frame turned? try --free auto (it finds rotation" hinted)
if(at EQUAL -1 OR hinted EQUAL -1)
  message(FATAL_ERROR "the text gives no hint of the turned frame:\n${out}")
endif()
run(0 --json --free auto ${OUT}/turned.txt tableofVenuspositionsSDO.txt)
string(JSON hint TYPE "${out}" joint per_site 0 hint)
string(JSON sigmas GET "${out}" joint sigmas_from_known)
if(NOT hint STREQUAL "NULL" OR sigmas LESS -3 OR sigmas GREATER 3)
  message(FATAL_ERROR "--free auto on the turned frame: hint ${hint}, ${sigmas} sigma from the known value")
endif()

# Wrong values of the joint options name the option and why.
foreach(arguments "--free;time" "--reference;3" "--reference;0" "--min-altitude;95" "--min-altitude")
  run(2 ${arguments} tableofVenuspositions.txt tableofVenuspositionsSDO.txt)
  list(GET arguments 0 option)
  string(FIND "${err}" "meridell-report: ${option}" at)
  if(NOT at EQUAL 0)
    message(FATAL_ERROR "${arguments}: the option is not named:\n${err}")
  endif()
endforeach()

# Tables of the two transits in one run.
run(1 2012_SidingSpring.txt 2004/2004_CapeTown.txt)
foreach(text "2012_SidingSpring.txt (2012)" "2004/2004_CapeTown.txt (2004)")
  expect_in_error("${text}" "the mixed transits are not named")
endforeach()

# Failures.
# Every message: the program's name, the file, what is wrong.
function(expect_error text)
  if(NOT err STREQUAL "meridell-report: ${text}\n")
    message(FATAL_ERROR "expected the message \"meridell-report: ${text}\", got:\n${err}")
  endif()
endfunction()
run(1 tableofVenuspositions.txt ${DATA}/wrong_layout.txt)
expect_error("${DATA}/wrong_layout.txt: not in the layout of \"tableofVenuspositions.xls\": line 2 has no word \"position\"")
run(1 no-such-table.txt)
expect_error("no-such-table.txt: cannot open: No such file or directory")
run(1 2004)
expect_error("2004: cannot open: a folder, not a file")

# What is not a table is refused without being read: a FIFO without a writer (it would block),
# a device, a file beyond 16 MB; a long line is read in bounded pieces. Peak memory is
# measured from outside.
file(MAKE_DIRECTORY ${OUT})
file(REMOVE ${OUT}/fifo)
execute_process(COMMAND mkfifo ${OUT}/fifo)
execute_process(COMMAND truncate -s 256M ${OUT}/sparse.txt)
string(REPEAT "x" 1000000 megabyte)
file(WRITE ${OUT}/long_line.txt "tableofVenuspositions.xls\nposition ")
foreach(i RANGE 14)
  file(APPEND ${OUT}/long_line.txt "${megabyte}")
endforeach()
set(names ${OUT}/fifo /dev/zero ${OUT}/sparse.txt)
set(reasons "not an ordinary file but a FIFO (named pipe)" "not an ordinary file but a device"
            "too large: 256 MB (at most 16 MB)")
foreach(name reason IN ZIP_LISTS names reasons)
  execute_process(COMMAND ${REPORT} ${name} RESULT_VARIABLE code ERROR_VARIABLE err TIMEOUT 20)
  if(NOT code EQUAL 1)
    message(FATAL_ERROR "${name}: exit ${code} (a FIFO must not block)\n${err}")
  endif()
  expect_error("${name}: cannot open: ${reason}")
endforeach()
foreach(name sparse.txt long_line.txt)
  execute_process(COMMAND /usr/bin/time -f "peak %M KB" ${REPORT} ${OUT}/${name} ERROR_VARIABLE err TIMEOUT 60)
  string(REGEX MATCH "peak ([0-9]+) KB" peak "${err}")
  if(NOT CMAKE_MATCH_1 OR CMAKE_MATCH_1 GREATER 100000)
    message(FATAL_ERROR "${name}: peak memory ${CMAKE_MATCH_1} KB, more than 100 MB\n${err}")
  endif()
endforeach()
expect_in_error("long_line.txt: not in the layout of \"tableofVenuspositions.xls\": the table ends after line 2"
                "the long line is not read as one line")
run(1 tableofVenuspositions.txt tableofVenuspositions.txt)
expect_in_error("table 2 (tableofVenuspositions.txt) is the same file as table 1 (tableofVenuspositions.txt)"
                "the same table twice is not explained")
# Warnings go out even when the analysis then fails.
run(1 ${DATA}/warned_still.txt)
if(NOT err STREQUAL "meridell-report: ${DATA}/warned_still.txt: line 20, field 6: \"abc\" is not a number; read as 0
meridell-report: ${DATA}/warned_still.txt: line 15: the track of site \"Still\" does not move: both slopes of its line fit are 0
")
  message(FATAL_ERROR "unexpected messages:\n${err}")
endif()

# Usage: --help on the standard output, wrong usage on the error output; for the program too,
# which answers both before it needs a display.
run(0 --help)
string(FIND "${out}" "usage: meridell-report" at)
if(NOT at EQUAL 0)
  message(FATAL_ERROR "no usage from --help:\n${out}")
endif()
foreach(arguments "--help" "--help;--window" "--frobnicate")
  execute_process(COMMAND ${MERIDELL} ${arguments} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(expected 0)
  set(text "${out}")
  if(arguments STREQUAL "--frobnicate")
    set(expected 2)
    set(text "${err}")
  endif()
  string(FIND "${text}" "usage: meridell [--window] [FIT OPTIONS] [SITE OPTIONS] [TABLE|PICTURE|FOLDER...]" at)
  if(arguments STREQUAL "--frobnicate")
    # Wrong usage names what was wrong in its first line, then the short usage.
    string(FIND "${text}" "meridell: --frobnicate: no such option\nusage: meridell [--window]" at)
  endif()
  if(NOT code EQUAL expected OR NOT at EQUAL 0)
    message(FATAL_ERROR "meridell ${arguments}: exit ${code}\n${out}\n${err}")
  endif()
  string(FIND "${text}" "Keys:" keys)
  if(expected EQUAL 0 AND keys EQUAL -1)
    message(FATAL_ERROR "meridell --help names no keys:\n${out}")
  endif()
endforeach()

# Each wrong usage says in its first line what was wrong, then how the program is called.
set(too_many "")
foreach(i RANGE 100)
  list(APPEND too_many tableofVenuspositions.txt)
endforeach()
foreach(case "|no table named" "--json|no table named" "--bogus;a|--bogus: no such option"
        "--json;--pages;d;a|--pages: one of --json and --pages, once" "a;--pages|--pages: the folder is missing"
        "${too_many}|101 tables: at most 100")
  string(REPLACE "|" ";" parts "${case}")
  list(POP_BACK parts first_line)
  run(2 ${parts})
  string(FIND "${err}" "meridell-report: ${first_line}\nusage: meridell-report [--json]" at)
  string(FIND "${err}" "Fit options" whole)
  if(NOT at EQUAL 0 OR NOT whole EQUAL -1)
    message(FATAL_ERROR "meridell-report ${parts}: not one line of what was wrong and the short usage:\n${err}")
  endif()
endforeach()
# Every program names its release.
foreach(program ${REPORT} ${MERIDELL} ${SIMULATE})
  execute_process(COMMAND ${program} --version RESULT_VARIABLE code OUTPUT_VARIABLE out)
  get_filename_component(name ${program} NAME)
  if(NOT code EQUAL 0 OR NOT out MATCHES "^${name} [0-9]+\\.[0-9]+")
    message(FATAL_ERROR "${name} --version: exit ${code}: ${out}")
  endif()
endforeach()

file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
# A measured point far off the disk is no measurement: the table is refused, naming the line.
run(1 --pages ${OUT}/far ${DATA}/far_point.txt tableofVenuspositionsSDO.txt)
string(FIND "${err}" "far_point.txt: line 20, fields 6 and 7: the position (1e+12, -3e+15) lies" at)
if(at EQUAL -1 OR EXISTS ${OUT}/far/site1.gif)
  message(FATAL_ERROR "a point off the disk is not refused:\n${err}")
endif()

# Pictures of the pages; only the last folder level is created.
run(3 --pages ${OUT}/missing/new tableofVenuspositions.txt)
if(EXISTS ${OUT}/missing)
  message(FATAL_ERROR "--pages created more than the last folder level")
endif()
run(0 --pages ${OUT}/new tableofVenuspositions.txt tableofVenuspositionsSDO.txt)
foreach(name site1 site2 comparison joint)
  file(READ ${OUT}/new/${name}.gif head LIMIT 10 HEX)
  if(NOT head STREQUAL "47494638376100040003")  # GIF87a, 1024 x 768
    message(FATAL_ERROR "${name}.gif starts with ${head}")
  endif()
endforeach()
# The pages of 2004 and 2012 tables stay as they were, byte for byte: the README's pictures of
# the examples, and the independent fixtures' pairs of both transits (their hashes as the pages
# were before any other transit was known, of the tables made with each site's own light time).
foreach(name site1 site2 comparison)
  file(SHA256 ${OUT}/new/${name}.gif made)
  file(SHA256 ${DOCS}/${name}.gif shown)
  if(NOT made STREQUAL shown)
    message(FATAL_ERROR "${name}.gif of the examples differs from docs/${name}.gif")
  endif()
endforeach()
set(pages_2004 d17d6a53b7b115550d3f77e637d1ac3515b255e834182c7588207583160ae488
               7000322ec67fc664c828d268a82580279e7781d08f398d121528a11ca8c596ed
               3428843566b9ca574b7831eb76e3a4b3cad0161476410943dd18d3133bcb71e3)
set(pages_2012 4a5582d73e650b5398295100cd1222be81130e881df642ad1f43ceef8e81ff61
               d98242a646a44396289d920f7e1f0e7b5cd9381e124689872a4f8ad0d302d2e4
               dec6a723c054985c9a8224c99caac81107bdd02d07874b5a04f10ce43c19d67a)
set(page_names site1 site2 comparison)
foreach(pair "2004;2004_CapeTown;2004_Longyearbyen" "2012;2012_MaunaKea;2012_Sydney")
  list(GET pair 0 year)
  list(GET pair 1 first)
  list(GET pair 2 second)
  run(0 --pages ${OUT}/pages_${year} --no-refraction ${FIXTURES}/tables/${first}.txt ${FIXTURES}/tables/${second}.txt)
  foreach(name hash IN ZIP_LISTS page_names pages_${year})
    file(SHA256 ${OUT}/pages_${year}/${name}.gif made)
    if(NOT made STREQUAL hash)
      message(FATAL_ERROR "${name}.gif of the fixtures' ${year} pair is no longer the page it was")
    endif()
  endforeach()
endforeach()

# The contact timings' page; PNG pages drawn larger from their shapes.
run(0 --pages ${OUT}/timings contacts2012.csv)
file(READ ${OUT}/timings/contacts.gif head LIMIT 10 HEX)
if(NOT head STREQUAL "47494638376100040003")
  message(FATAL_ERROR "contacts.gif starts with ${head}")
endif()
run(0 --pages ${OUT}/png --format png --scale 2 tableofVenuspositions.txt tableofVenuspositionsSDO.txt)
foreach(name site1 site2 comparison joint)
  file(READ ${OUT}/png/${name}.png head LIMIT 24 HEX)
  # PNG signature, IHDR, then 2048 x 1536.
  if(NOT head MATCHES "^89504e470d0a1a0a0000000d49484452000008000000060*$")
    message(FATAL_ERROR "${name}.png is not a 2048 x 1536 PNG: ${head}")
  endif()
endforeach()
run(2 --pages ${OUT}/png --format jpeg tableofVenuspositions.txt)
run(2 --pages ${OUT}/png --scale 2 tableofVenuspositions.txt)   # only PNG is drawn larger
run(2 --format png tableofVenuspositions.txt)                   # pages only

# Contact timings: told by their header, fitted, every kind of broken file refused with its
# line.
run(0 contacts2012.csv)
foreach(text "contact timings of the transit of Venus of 2012-06-06: 103 timings of 40 observers used, 0 left out"
             "radii: Sun 695700 km, Venus 6051.8 km; TT - UT1 66.76 s"
             "piS = 8\\.[0-9]+\" ± 0\\.0[0-9]+\"" "astronomical unit = 149 [0-9]+0 000 km ± [0-9]+0 000 km"
             "[0-2]\\.[0-9] sigma from the known value \\(8\\.794143\", 149 597 870\\.7 km\\)")
  if(NOT out MATCHES "${text}")
    message(FATAL_ERROR "the timings' report lacks ${text}:\n${out}")
  endif()
endforeach()
run(0 --json 2004/contacts2004.csv)
foreach(key parallax sigma au_km au_sigma_km transit observers timings offsets_s track_offset_arcsec residuals rejected
        sigmas_from_known known_value)
  string(JSON type ERROR_VARIABLE missing TYPE "${out}" contacts ${key})
  if(missing)
    message(FATAL_ERROR "contacts has no ${key}:\n${out}")
  endif()
endforeach()
string(JSON line GET "${out}" contacts residuals 0 line)
string(JSON offsets LENGTH "${out}" contacts offsets_s)
if(NOT line EQUAL 3 OR NOT offsets EQUAL 4)
  message(FATAL_ERROR "unexpected residuals or offsets:\n${out}")
endif()
set(header "site,longitude,latitude,height_m,contact,utc\n")
set(good "A,-155.4681,19.8207,4205,1,2012-06-05T22:10:17.0Z\n")
set(broken_names missing_field contact5 latitude95 longitude400 no_time empty header_only too_few)
set(broken_texts "${header}A,1,2,3,1\n" "${header}A,1,2,3,5,2012-06-05T22:10:00Z\n"
                 "${header}A,1,95,3,1,2012-06-05T22:10:00Z\n" "${header}A,400,1,3,1,2012-06-05T22:10:00Z\n"
                 "${header}A,1,2,3,1,tomorrow\n" "" "${header}" "${header}${good}${good}")
set(broken_messages "line 2: no utc field" "line 2: contact \"5\" is none of 1 to 4"
                    "line 2: latitude 95 is beyond" "line 2: longitude 400 is beyond"
                    "line 2: utc \"tomorrow\" is no time" "the file is empty"
                    "a header without timings" "usable timings for")
foreach(name text message IN ZIP_LISTS broken_names broken_texts broken_messages)
  file(WRITE ${OUT}/${name}.csv "${text}")
  run(1 ${OUT}/${name}.csv)
  string(FIND "${err}" "${message}" at)
  string(FIND "${err}" "${name}.csv" named)
  if(at EQUAL -1 OR named EQUAL -1)
    message(FATAL_ERROR "${name}: not refused as \"${message}\" naming the file:\n${err}")
  endif()
endforeach()
# Tables and timing files of one transit in one run, in any order: each kind's report, then the
# parallax of both together, with the JSON's combined estimate and each part's weight.
run(0 contacts2012.csv tableofVenuspositions.txt tableofVenuspositionsSDO.txt)
foreach(text "\njoint fit of 2 sites, [0-9]+ observations: piS = " "\ncontact timings of the transit of Venus of 2012-06-06: 103 timings"
             "\ncombined estimate of positions and timings: piS = 8\\.[0-9]+\" ± 0\\.00[0-9]+\" \\(the parallax shared, all else each fit's own; weights: positions [0-9]+ %, timings [0-9]+ %; the two differ by [0-9.]+ sigma\\)\n$")
  if(NOT out MATCHES "${text}")
    message(FATAL_ERROR "the report of tables and timings lacks ${text}:\n${out}")
  endif()
endforeach()
run(0 --json tableofVenuspositions.txt contacts2012.csv tableofVenuspositionsSDO.txt)
string(JSON joint GET "${out}" joint parallax)
string(JSON timings GET "${out}" contacts parallax)
string(JSON combined GET "${out}" combined parallax)
string(JSON shared GET "${out}" combined shared 0)
string(JSON wp GET "${out}" combined positions weight)
string(JSON wt GET "${out}" combined timings weight)
if(NOT shared MATCHES "^parallax$" OR NOT wp GREATER 0.1 OR NOT wt GREATER 0.1
   OR NOT ((combined GREATER joint AND combined LESS timings) OR (combined LESS joint AND combined GREATER timings)))
  message(FATAL_ERROR "the combined estimate does not lie between its parts:\n${out}")
endif()
run(0 --json tableofVenuspositions.txt contacts2012.csv)
string(JSON reason GET "${out}" combined reason)
if(NOT reason STREQUAL "the joint fit of positions gives no estimate: one table, and the joint fit takes two or more")
  message(FATAL_ERROR "one table and timings: ${out}")
endif()
run(0 --pages ${OUT}/both tableofVenuspositions.txt tableofVenuspositionsSDO.txt contacts2012.csv)
foreach(name site1 site2 comparison joint contacts)
  if(NOT EXISTS ${OUT}/both/${name}.gif)
    message(FATAL_ERROR "tables and timings: no ${name}.gif:\n${out}")
  endif()
endforeach()
run(1 tableofVenuspositions.txt 2004/contacts2004.csv)
expect_error("the table tableofVenuspositions.txt (the transit of Venus of 2012) and the timing file 2004/contacts2004.csv (the transit of Venus of 2004-06-08) belong to different transits")
run(2 --reference 3 tableofVenuspositions.txt tableofVenuspositionsSDO.txt contacts2012.csv)
expect_in_error("--reference 3: there are only 2 tables (timing files not counted)" "the reference among the tables")
run(1 contacts2012.csv 2004/contacts2004.csv)
expect_error("no estimate: the files contacts2012.csv (the transit of Venus of 2012-06-06) and 2004/contacts2004.csv (the transit of Venus of 2004-06-08) belong to different transits")
# The options of position tables are refused for timings, with the reason; TT - UT1 is given.
run(2 --free auto contacts2012.csv)
expect_error("--free: contact timings have no frame, scale or clock of a site to free (the terms of position tables); each timing's own error is its sigma_s")
run(0 --json --delta-t 67 contacts2012.csv)
string(JSON delta_t GET "${out}" contacts delta_t_s)
if(NOT delta_t EQUAL 67)
  message(FATAL_ERROR "--delta-t 67 not taken: ${delta_t}")
endif()
run(2 --delta-t 67 tableofVenuspositions.txt)
# A file name that is no UTF-8 (Latin-1) is shown as text in the JSON, which stays valid.
execute_process(COMMAND sh -c "name=\"$1/$(printf 'Besan\\347on.csv')\" && cp \"$2\" \"$name\" && \"$0\" --json \"$name\""
                        ${REPORT} ${OUT} ${EXAMPLES}/contacts2012.csv
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(JSON file ERROR_VARIABLE invalid GET "${out}" contacts residuals 0 file)
if(NOT code EQUAL 0 OR invalid OR NOT file STREQUAL "${OUT}/Besançon.csv")
  message(FATAL_ERROR "a Latin-1 name in the JSON (exit ${code}): ${file}\n${err}")
endif()

# Pages are never written through a symbolic link planted at a picture's name or the folder.
file(MAKE_DIRECTORY ${OUT}/linked)
file(WRITE ${OUT}/victim.txt "keep me\n")
file(CREATE_LINK ${OUT}/victim.txt ${OUT}/linked/site1.gif SYMBOLIC)
run(3 --pages ${OUT}/linked tableofVenuspositions.txt)
file(READ ${OUT}/victim.txt victim)
if(NOT victim STREQUAL "keep me\n" OR NOT err MATCHES "linked/site1.gif is a symbolic link")
  message(FATAL_ERROR "written through a link:\n${err}")
endif()
file(CREATE_LINK ${OUT}/linked ${OUT}/folder_link SYMBOLIC)
run(3 --pages ${OUT}/folder_link tableofVenuspositions.txt)
