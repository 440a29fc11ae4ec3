VEXO STAND-IN PROCEDURE LIBRARY
# Placeholder for the OpenEdge procedure library of this release, built by
# internal/worker/abl/build-libraries.sh where OpenEdge is installed. Only the
# OpenEdge stand-in (tools/oe-standin) runs it.
release: 11.6
member: vexo_worker.r
member: vexo_run.r
member: vexo_tests.r
