"""Whole-file derived scans of a standard-library sample, after the files'
primary scans, in 0.05 s slices: every scan ends finished, none raises, and
the pairs given up after their final try are counted and printed."""
import time

import analysisstack
from singleton import GetSingletons
from zorezive import nestsweep
from zorezive.analysismgr import LocationForPath

from test_primary_stdlib import LIB, sample


class CountingLog:
    def __init__(self):
        self.given_up = 0

    def __call__(self, text, *args):
        if text.startswith("Gave up"):
            self.given_up += 1


def RunInSlices(scanner, slice_seconds=0.05):
    try:
        while True:
            state = scanner.Scan(time.time() + slice_seconds)
            if state is not nestsweep.kTimedOut:
                return state
    finally:
        scanner.destroy()


def test_derived_scans_of_a_library_sample(capsys):
    stack = analysisstack.Open(LIB)
    log = CountingLog()
    try:
        cache_mgr = GetSingletons().fCacheMgr
        locs = []
        for path, _tree in sample(100):
            loc = LocationForPath(path)
            assert RunInSlices(nestsweep.CWholeFilePrimaryScanner(loc)) is nestsweep.kFinishedScanning
            cache_mgr.DropAnalysis(loc)
            locs.append(loc)
        assert len(locs) >= 100
        for loc in locs:
            assert RunInSlices(nestsweep.CWholeFileSecondaryScanner(loc, log)) is nestsweep.kFinishedScanning
        with capsys.disabled():
            print("\nderived scans of %d library files: %d pairs given up after their final try"
                  % (len(locs), log.given_up))
    finally:
        stack.close()
