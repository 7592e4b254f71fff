#!/bin/sh
# What WebKitWebDriver starts in place of the program: the program itself with the driver's
# arguments and environment, its output in the run's log, and its pid and exit status in files
# the harness reads (the driver reports neither, and kills only the process it started).
run=${VISTELO_WD_RUN:?}
"${VISTELO_WD_APP:?}" "$@" >>"$run/app.log" 2>&1 &
pid=$!
echo "$pid" >"$run/app.pid.tmp" && mv "$run/app.pid.tmp" "$run/app.pid"
wait "$pid"
echo $? >"$run/app.status.tmp" && mv "$run/app.status.tmp" "$run/app.status"
