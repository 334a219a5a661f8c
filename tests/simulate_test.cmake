# Runs meridell-simulate: usage, a site that sees no transit, and practice tables that
# meridell-report reads and fits to the true solar parallax.
function(run expected_code)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT code EQUAL expected_code)
    message(FATAL_ERROR "${ARGN}: exit ${code}, expected ${expected_code}\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})

run(0 ${SIMULATE} --help)
string(FIND "${out}" "usage: meridell-simulate" at)
if(NOT at EQUAL 0)
  message(FATAL_ERROR "--help does not print the usage: ${out}")
endif()
run(2 ${SIMULATE})
run(2 ${SIMULATE} --longitude 10 --latitude 20)                    # no file
run(2 ${SIMULATE} --longitude ten --latitude 20 ${OUT}/x.txt)
run(2 ${SIMULATE} --longitude 10 --latitude 95 ${OUT}/x.txt)
run(2 ${SIMULATE} --transit 1882 --longitude 10 --latitude 20 ${OUT}/x.txt)
run(2 ${SIMULATE} --longitude 10 ${OUT}/x.txt)                     # no latitude
run(2 ${SIMULATE} --name "a\tb" --longitude 10 --latitude 20 ${OUT}/x.txt)
string(FIND "${err}" "usage:" at)
if(at EQUAL -1 OR EXISTS ${OUT}/x.txt)
  message(FATAL_ERROR "bad arguments: no usage, or a file: ${err}")
endif()

# Sao Paulo saw the 2012 transit in the night.
run(1 ${SIMULATE} --longitude -46.6 --latitude -23.5 ${OUT}/none.txt)
string(FIND "${err}" "sees no part of the 2012 transit" at)
if(at EQUAL -1 OR EXISTS ${OUT}/none.txt)
  message(FATAL_ERROR "no clear message, or a file: ${err}")
endif()

run(0 ${SIMULATE} --name MaunaKea --place "Mauna Kea" --region Hawaii --longitude -155.4681
    --latitude 19.8207 --height 4205 ${OUT}/maunakea.txt)
run(0 ${SIMULATE} --satellite ${OUT}/sdo.txt)
run(0 ${SIMULATE} --name Tokyo --longitude 139.7 --latitude 35.7 --step 2 --noise 0.002 --seed 7
    ${OUT}/tokyo.txt)
file(READ ${OUT}/maunakea.txt table)
string(FIND "${table}" "site:\tMaunaKea\tplace:\tMauna Kea\tHawaii\t155.4681\tw\t19.8207\tn\t4205 m\t" at)
if(at EQUAL -1)
  message(FATAL_ERROR "site line not in the template's layout:\n${table}")
endif()

run(0 ${REPORT} --json ${OUT}/maunakea.txt ${OUT}/sdo.txt)
string(JSON parallax GET "${out}" joint parallax)
string(JSON satellite GET "${out}" sites 1 satellite)
if(parallax LESS 8.7932 OR parallax GREATER 8.7950 OR NOT satellite STREQUAL "ON")
  message(FATAL_ERROR "practice tables do not give the true parallax: ${parallax}\n${out}")
endif()
run(0 ${REPORT} ${OUT}/maunakea.txt ${OUT}/tokyo.txt)

# The air: written into fields 11 and 12, read back for the fit's refraction; a table made
# without the air fits to the truth only when the fit is told so.
run(0 ${SIMULATE} --name MaunaKea --longitude -155.4681 --latitude 19.8207 --height 4205
    --temperature 2 --pressure 615 ${OUT}/maunakea_air.txt)
file(READ ${OUT}/maunakea_air.txt table)
string(FIND "${table}" "\t19.8207\tn\t4205 m\t2 C\t615 hPa\t\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the air's conditions are not in fields 11 and 12:\n${table}")
endif()
run(0 ${REPORT} --json ${OUT}/maunakea_air.txt ${OUT}/sdo.txt)
string(JSON parallax GET "${out}" joint parallax)
string(JSON temperature GET "${out}" joint per_site 0 temperature_c)
string(JSON pressure GET "${out}" joint per_site 0 pressure_hpa)
if(parallax LESS 8.7915 OR parallax GREATER 8.7968 OR NOT temperature EQUAL 2 OR NOT pressure EQUAL 615)
  message(FATAL_ERROR "refracted practice tables: ${parallax} ${temperature} ${pressure}\n${out}")
endif()
run(0 ${SIMULATE} --no-refraction --name Airless --longitude -155.4681 --latitude 19.8207 --height 4205
    ${OUT}/airless.txt)
run(0 ${REPORT} --json --no-refraction ${OUT}/airless.txt ${OUT}/sdo.txt)
string(JSON parallax GET "${out}" joint parallax)
if(parallax LESS 8.7915 OR parallax GREATER 8.7968)
  message(FATAL_ERROR "airless practice tables: ${parallax}\n${out}")
endif()
# A frame turned, scaled and a clock fast, found again by the joint fit.
run(0 ${SIMULATE} --name Turned --longitude 149.0617 --latitude -31.2733 --height 1165
    --rotation -0.3 --scale 0.997 --clock 6 ${OUT}/turned.txt)
run(0 ${REPORT} --json --free rotation,scale,clock ${OUT}/maunakea_air.txt ${OUT}/turned.txt)
string(JSON rotation GET "${out}" joint per_site 1 rotation_deg)
string(JSON scale GET "${out}" joint per_site 1 scale)
string(JSON clock GET "${out}" joint per_site 1 clock_s)
string(JSON free LENGTH "${out}" joint free)
if(rotation LESS -0.305 OR rotation GREATER -0.295 OR scale LESS 0.9968 OR scale GREATER 0.9972
   OR clock LESS 5.5 OR clock GREATER 6.5 OR NOT free EQUAL 3)
  message(FATAL_ERROR "terms not found again: ${rotation} ${scale} ${clock}\n${out}")
endif()
foreach(option --temperature --pressure --rotation --scale --clock)
  run(2 ${SIMULATE} --longitude 10 --latitude 20 ${option} 5000 ${OUT}/x.txt)
endforeach()

# What was written, and never over an existing file without --force.
run(0 ${SIMULATE} --name Once --longitude 149.0617 --latitude -31.2733 ${OUT}/once.txt)
if(NOT out MATCHES "^wrote [0-9]+ observations to ${OUT}/once.txt\n$")
  message(FATAL_ERROR "not said what was written: ${out}")
endif()
file(WRITE ${OUT}/kept.txt "mine\n")
run(3 ${SIMULATE} --longitude 149.0617 --latitude -31.2733 ${OUT}/kept.txt)
file(READ ${OUT}/kept.txt kept)
if(NOT kept STREQUAL "mine\n" OR NOT err MATCHES "kept.txt exists already; --force overwrites it")
  message(FATAL_ERROR "an existing file was touched: ${err}")
endif()
run(0 ${SIMULATE} --force --longitude 149.0617 --latitude -31.2733 ${OUT}/kept.txt)
file(READ ${OUT}/kept.txt kept)
string(FIND "${kept}" "tableofVenuspositions.xls" at)
if(NOT at EQUAL 0)
  message(FATAL_ERROR "--force did not overwrite: ${kept}")
endif()
# A bad value names its option and why; a step that gives one observation writes nothing.
run(2 ${SIMULATE} --step 0 --longitude 10 --latitude 20 ${OUT}/x.txt)
if(NOT err MATCHES "^meridell-simulate: --step 0: must be from 0.1 to 720 minutes\n")
  message(FATAL_ERROR "the bad option is not named: ${err}")
endif()
run(1 ${SIMULATE} --step 720 --longitude -155.4681 --latitude 19.8207 ${OUT}/one.txt)
if(EXISTS ${OUT}/one.txt OR NOT err MATCHES "gives one observation")
  message(FATAL_ERROR "one observation written: ${err}")
endif()
run(0 ${SIMULATE} --step 0.25 --longitude -155.4681 --latitude 19.8207 ${OUT}/many.txt)
if(NOT err MATCHES "warning: --step 0.25 gives [0-9]+ observations; a table is read up to its first 1000")
  message(FATAL_ERROR "no warning of more than 1000 observations: ${err}")
endif()

# Local circumstances, as text and as JSON.
run(0 ${SIMULATE} --circumstances --longitude -155.4681 --latitude 19.8207 --height 4205)
foreach(text "  C1  2012-06-05T22:10:1[6-8]\\.[0-9]Z  the Sun's altitude 86\\.3°\n"
             "  least distance of the centres  2012-06-06T01:[0-9:.]+Z  5[0-9][0-9]\\.[0-9]\"\n"
             "  C4  2012-06-06T04:4[0-9:.]+Z  the Sun's altitude [0-9.]+°\n")
  if(NOT out MATCHES "${text}")
    message(FATAL_ERROR "circumstances lack ${text}:\n${out}")
  endif()
endforeach()
run(0 ${SIMULATE} --circumstances --json --transit 2004 --longitude 0 --latitude 51.4779)
string(JSON contacts LENGTH "${out}" contacts)
string(JSON c4 GET "${out}" contacts 3 utc)
string(JSON below GET "${out}" contacts 3 below_horizon)
string(JSON least GET "${out}" minimum separation_arcsec)
if(NOT contacts EQUAL 4 OR NOT c4 MATCHES "^2004-06-08T11:2[0-9:.]+Z$" OR NOT below STREQUAL "OFF"
   OR least LESS 600 OR least GREATER 660)
  message(FATAL_ERROR "circumstances as JSON:\n${out}")
endif()
run(2 ${SIMULATE} --circumstances --longitude 10)

# Practice timings, read back by the report.
run(0 ${SIMULATE} --contacts 12 --timing-noise 1 --seed 5 ${OUT}/timings.csv)
if(NOT out MATCHES "^wrote [0-9]+ timings of 12 observers to ${OUT}/timings.csv\n$")
  message(FATAL_ERROR "not said what was written: ${out}")
endif()
run(0 ${REPORT} --json ${OUT}/timings.csv)
string(JSON observers GET "${out}" contacts observers)
string(JSON parallax GET "${out}" contacts parallax)
if(NOT observers EQUAL 12 OR parallax LESS 8.6 OR parallax GREATER 9.0)
  message(FATAL_ERROR "practice timings: ${out}")
endif()

# The air moves no contact: practice timings and their fit are the same with --no-refraction.
run(0 ${SIMULATE} --contacts 12 --timing-noise 1 --seed 5 --no-refraction ${OUT}/timings_airless.csv)
file(READ ${OUT}/timings.csv with_air)
file(READ ${OUT}/timings_airless.csv without_air)
if(NOT with_air STREQUAL without_air)
  message(FATAL_ERROR "--no-refraction changed the practice timings")
endif()
run(0 ${REPORT} --json --no-refraction ${OUT}/timings.csv)
string(JSON airless GET "${out}" contacts parallax)
if(NOT airless STREQUAL parallax)
  message(FATAL_ERROR "--no-refraction changed the fit of timings: ${airless} against ${parallax}")
endif()

# Two observers of 2004 as they timed it (Longyearbyen and Bangkok, UTC): Delisle's method,
# its assumption said in the text and the JSON; the network's unknowns are too many for them.
file(WRITE ${OUT}/pair.csv "site,longitude,latitude,height_m,contact,utc
Longyearbyen,15.82,78.20,0,C1,2004-06-08T05:17:47Z
Longyearbyen,15.82,78.20,0,C4,2004-06-08T11:21:00Z
Bangkok,100.521,13.7307,0,C1,2004-06-08T05:13:07Z
Bangkok,100.521,13.7307,0,C4,2004-06-08T11:20:36Z
")
run(0 ${REPORT} ${OUT}/pair.csv)
foreach(text "\npiS = 8\\.[0-9]+\" ± 0\\.[0-9]+\"\n"
             "\nmodel: Delisle's method: Venus's track from the ephemeris \\(too few timings for a network's unknowns\\); fitted the parallax, the offsets of C1 and C4\n"
             "\nthe error rests on 1 degree of freedom: ")
  if(NOT out MATCHES "${text}")
    message(FATAL_ERROR "the pair's report lacks ${text}:\n${out}")
  endif()
endforeach()
run(0 ${REPORT} --json ${OUT}/pair.csv)
string(JSON model GET "${out}" contacts model)
string(JSON utc_parallax GET "${out}" contacts parallax)
string(JSON track GET "${out}" contacts track_fitted)
string(JSON dof GET "${out}" contacts degrees_of_freedom)
string(JSON track_sigma TYPE "${out}" contacts track_offset_sigma_arcsec)
if(NOT model STREQUAL "delisle" OR NOT track STREQUAL "OFF" OR NOT dof EQUAL 1 OR NOT track_sigma STREQUAL "NULL")
  message(FATAL_ERROR "the pair as JSON:\n${out}")
endif()
run(1 ${REPORT} --model network ${OUT}/pair.csv)
if(NOT err MATCHES "no estimate: 4 usable timings for 5 unknowns")
  message(FATAL_ERROR "the network's unknowns for a pair: ${err}")
endif()

# The same times in central European summer time: named, and read with --utc-offset.
file(READ ${OUT}/pair.csv local)
string(REPLACE "T05:" "T07:" local "${local}")
string(REPLACE "T11:" "T13:" local "${local}")
file(WRITE ${OUT}/pair_local.csv "${local}")
run(1 ${REPORT} ${OUT}/pair_local.csv)
if(NOT err MATCHES "pair_local.csv: the times look like UTC\\+2: give UTC, or --utc-offset 2")
  message(FATAL_ERROR "local times not named: ${err}")
endif()
run(0 ${REPORT} --json --utc-offset 2 ${OUT}/pair_local.csv)
string(JSON parallax GET "${out}" contacts parallax)
string(JSON offset GET "${out}" contacts utc_offset_h)
if(NOT parallax STREQUAL utc_parallax OR NOT offset EQUAL 2)
  message(FATAL_ERROR "--utc-offset 2 does not read the local times as UTC: ${parallax} ${offset}")
endif()
foreach(option "--model;pairs" "--utc-offset;15" "--utc-offset;two")
  run(2 ${REPORT} ${option} ${OUT}/pair.csv)
  list(GET option 0 name)
  if(NOT err MATCHES "^meridell-report: ${name} ")
    message(FATAL_ERROR "${option}: not named: ${err}")
  endif()
endforeach()
