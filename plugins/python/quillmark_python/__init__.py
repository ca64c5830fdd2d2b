"""The Python language plug-in of quillmark: extracts modules, classes, functions and methods
with their contains, imports, calls, references, decorates and inherits_from edges from .py and
.pyi files."""

from __future__ import annotations

PLUGIN_ID = "python"
PLUGIN_NAME = "python"
VERSION = "0.1.0"
ONTOLOGY_VERSION = "1"
RULE_PREFIX = "QKRN-PY-"
