"""The plug-in's own tests, run in-process by `python3 -m unittest` (CTest runs each module)."""
