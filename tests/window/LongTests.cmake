# Read by ctest after the window tests are discovered.
#
# Saving notes taller together than the text layout can count is 30,000 pages of PDF, written
# and read back: the suite's longest test (41 s alone, 270 s to past 600 s on a machine loaded
# to five to eight times its cores). Started first it no longer ends the run last, and its limit sits
# above what a busy machine takes; its own bound on the window is unchanged.
set_tests_properties(
  "Printing.NotesTallerTogetherThanTheLayoutCanCountPrintWholeWithoutHoldingTheWindow"
  PROPERTIES TIMEOUT 1800 COST 1000000)

# Two program runs with a dozen phones met, damaged and met again: about six minutes on a
# machine busy with other builds.
set_tests_properties(
  "ArchiveAnswerRoads.DamageIsSaidAndTheArchiveReplacedByTheAnswerGiven"
  PROPERTIES TIMEOUT 1800 COST 100000)
