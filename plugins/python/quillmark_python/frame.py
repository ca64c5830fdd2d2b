"""One file's analyze_file result, kept within one frame. When a file yields more than a frame
holds, what goes is decided in source order, so the same file always loses the same records,
and what is kept stays whole: an entity goes with its
`contains` edge, and no edge or call site names an entity that was left out.

Nearly every file's records fit with room to spare, so a frame first keeps its records as they
are and encodes each list in one go when the file is done (one encoder call instead of one a
record); only when the records might not have fit is the file's result built again, measured
record by record."""

from __future__ import annotations

from .wire import encode

# The host refuses frames above 8 MiB; answers stay below this with room to spare.
RESPONSE_BUDGET = 8_000_000
# Every entity names its file by its absolute path, so where the project lives would decide
# where a file is cut. Each entity is charged as if its root were this long (or as long as it
# is, past that): under any root up to this length the same file loses the same records.
ROOT_ALLOWANCE = 128
_ENVELOPE_ROOM = 65536
# Room kept for the statistics and the finding that tells what was left out.
_CLOSING_ROOM = 4096
# Entities (with their containment) take at most this share of the records' room, so that a
# file of many small functions keeps some of its calls too.
ENTITY_SHARE = 0.9


class ResultFrame:
    def __init__(self, findings, measured=False, root=None):
        """`root`: the project root the entities' file paths begin with, when they do."""
        self.findings = findings
        # What each entity is charged beyond its own encoded size.
        self.root_slack = max(0, ROOT_ALLOWANCE - (len(encode(root)) - 2)) if root else 0
        room = RESPONSE_BUDGET - _ENVELOPE_ROOM - _CLOSING_ROOM - len(encode(findings))
        self.room = room
        self.entity_room = int(room * ENTITY_SHARE)
        # Measured: each record is encoded as it comes and what does not fit is left out. Else
        # the records are kept as built until settle(), which encodes them together.
        self.measured = measured
        self.entities = []        # entity records (encoded when measured)
        self.edges = []           # edge records (encoded when measured)
        self.edge_records = []    # each kept edge as built (None for a containment)
        self.sites = []           # unresolved call sites (encoded when measured)
        self.replaced_bytes = 0   # encoded size of the edges replaced, unmeasured
        self.blobs = None         # the three lists encoded by settle()
        self.left_out_ids = set()  # entities the cut left out
        self.unsent_ids = set()    # entities not sent for reasons of their own (an id too long)
        self.cutting = False      # an entity was left out: so are all after it
        self.first_left_out_line = None
        self.dropped_entities = self.dropped_edges = self.dropped_sites = 0
        self.stats = {}
        self.source_digest = None  # SHA-256 hex of the bytes the records were made from

    def add_entity(self, record: dict, line: int, contains: dict | None = None) -> bool:
        """Keeps the entity with its `contains` edge, or neither; False once the entities'
        share is spent (and for every entity after that one)."""
        if not self.measured:
            self.entities.append(record)
            if contains is not None:
                self.edges.append(contains)
                self.edge_records.append(None)
            return True
        if not self.cutting:
            body = encode(record)
            edge = encode(contains) if contains is not None else None
            size = len(body) + 1 + (len(edge) + 1 if edge is not None else 0) + self.root_slack
            if size <= self.entity_room:
                self.entity_room -= size
                self.room -= size
                self.entities.append(body)
                if edge is not None:
                    self.edges.append(edge)
                    self.edge_records.append(None)
                return True
            self.cutting = True
            self.first_left_out_line = line
        self.left_out_ids.add(record["id"])
        self.dropped_entities += 1
        if contains is not None:
            self.dropped_edges += 1
        return False

    def leave_out(self, entity_id: str) -> None:
        """An entity not sent for reasons of its own: nothing may name it either."""
        self.unsent_ids.add(entity_id)

    def _names_unsent(self, *entity_ids):
        """Whether a record naming these entities must go, and if so, whether for the cut."""
        for entity_id in entity_ids:
            if entity_id in self.left_out_ids:
                return True, True
        for entity_id in entity_ids:
            if entity_id in self.unsent_ids:
                return True, False
        return False, False

    def add_edge(self, edge: dict) -> int | None:
        """The edge's index among those kept, or None when it is left out."""
        if self.left_out_ids or self.unsent_ids:  # nearly every file leaves nothing out
            unsent, cut = self._names_unsent(edge["from_id"], edge["to_id"])
            if unsent:
                self.dropped_edges += cut
                return None
        if not self.measured:
            self.edges.append(edge)
            self.edge_records.append(edge)
            return len(self.edges) - 1
        body = encode(edge)
        if len(body) + 1 > self.room:
            self.dropped_edges += 1
            return None
        self.room -= len(body) + 1
        self.edges.append(body)
        self.edge_records.append(edge)
        return len(self.edges) - 1

    def edge_at(self, index: int) -> dict:
        return self.edge_records[index]

    def replace_edge(self, index: int, edge: dict) -> None:
        """A better-founded edge of the same ends in place of the kept one, where it fits."""
        if not self.measured:
            # What settle() must allow for: measured, the replaced edge took its room first.
            self.replaced_bytes += len(encode(self.edges[index])) + 1
            self.edges[index] = edge
            self.edge_records[index] = edge
            return
        body = encode(edge)
        grows = len(body) - len(self.edges[index])
        if grows > self.room:
            return
        self.room -= grows
        self.edges[index] = body
        self.edge_records[index] = edge

    def amend_edge(self, index: int, edge: dict) -> None:
        """The kept edge with more said about it, once every record is in, where it fits. Not
        measured, nothing was encoded after it, so settle() weighs it as it stands."""
        if not self.measured:
            self.edges[index] = edge
            self.edge_records[index] = edge
            return
        self.replace_edge(index, edge)

    def add_site(self, site: dict) -> None:
        if self.left_out_ids or self.unsent_ids:
            unsent, cut = self._names_unsent(site["caller_entity_id"])
            if unsent:
                self.dropped_sites += cut
                return
        if not self.measured:
            self.sites.append(site)
            return
        body = encode(site)
        if len(body) + 1 > self.room:
            self.dropped_sites += 1
            return
        self.room -= len(body) + 1
        self.sites.append(body)

    def settle(self) -> bool:
        """Encodes the records kept unmeasured; False when they might not all have fit, measured
        one by one (the file's result is then to be built again, measured), so that what is sent
        never depends on how it was encoded."""
        if self.measured:
            return True
        blobs = (encode(self.entities), encode(self.edges), encode(self.sites))
        # An encoded list of n records takes the sum of (size + 1) over them, plus one.
        charged = sum(len(blob) for blob in blobs) + self.replaced_bytes
        charged += len(self.entities) * self.root_slack
        if charged > self.entity_room:
            return False
        self.blobs = blobs
        return True

    def left_out(self) -> int:
        return self.dropped_entities or self.dropped_edges or self.dropped_sites

    def encoded(self) -> bytes:
        rest = {key: value for key, value in self.stats.items() if key != "unresolved_call_sites"}
        if self.blobs is not None:
            entities, edges, sites = self.blobs
        else:
            entities, edges, sites = (b"[" + b",".join(records) + b"]"
                                      for records in (self.entities, self.edges, self.sites))
        # Joined in one copy: each `+` would copy everything before it again.
        return b"".join((b'{"entities":', entities, b',"edges":', edges,
                         b',"stats":{"unresolved_call_sites":', sites,
                         (b"," + encode(rest)[1:]) if rest else b"}",
                         b',"findings":', encode(self.findings), self._digest_member(), b"}"))

    def _digest_member(self):
        if not self.source_digest:
            return b""
        return b',"source_sha256":"%s"' % self.source_digest.encode()
