"""Response bodies: the JSON-RPC envelopes, and an analyze_file result cut down to one frame
when a file yields more than the host accepts."""

from .emit import finding
from .wire import encode

# The host refuses frames above 8 MiB; answers stay below this with room to spare.
RESPONSE_BUDGET = 8_000_000
_ENVELOPE_ROOM = 65536


def fit_result(result):
    """The encoded result, at most the frame budget: past it, the entities are kept in order
    while they fit, then the edges between kept entities, then their call sites, and a
    finding says how much was left out."""
    body = encode(result)
    if len(body) <= RESPONSE_BUDGET - _ENVELOPE_ROOM:
        return body
    budget = RESPONSE_BUDGET - 2 * _ENVELOPE_ROOM
    kept_entities, used = _take(result["entities"], budget)
    ids = {e["id"] for e in kept_entities}
    edges = [e for e in result["edges"] if e["from_id"] in ids and e["to_id"] in ids
             or (e["kind"] == "imports" and e["from_id"] in ids)]
    kept_edges, used_edges = _take(edges, budget - used)
    sites = [s for s in result["stats"]["unresolved_call_sites"] if s["caller_entity_id"] in ids]
    kept_sites, _ = _take(sites, budget - used - used_edges)
    dropped = (len(result["entities"]) - len(kept_entities), len(result["edges"]) - len(kept_edges),
               len(result["stats"]["unresolved_call_sites"]) - len(kept_sites))
    result["entities"] = kept_entities
    result["edges"] = kept_edges
    result["stats"]["unresolved_call_sites"] = kept_sites
    result["findings"] = result["findings"][:99] + [finding(
        "RESULT-TRUNCATED",
        "result cut to fit one frame: %d entities, %d edges and %d call sites left out" % dropped,
        dropped_entities=dropped[0], dropped_edges=dropped[1], dropped_call_sites=dropped[2])]
    return encode(result)


def _take(records, budget):
    kept = []
    used = 0
    for record in records:
        size = len(encode(record)) + 1
        if used + size > budget:
            break
        kept.append(record)
        used += size
    return kept, used


def bare_result(*findings):
    return {"entities": [], "edges": [], "findings": list(findings),
            "stats": {"unresolved_call_sites_total": 0, "unresolved_call_sites": []}}


def result_body(request_id, encoded_result):
    """{"jsonrpc":"2.0","id":…,"result":…} around a result already encoded."""
    return b'{"jsonrpc":"2.0","id":' + encode(request_id) + b',"result":' + encoded_result + b"}"


def result_response(request_id, result):
    return result_body(request_id, encode(result))


def error_response(request_id, code, message):
    return encode({"jsonrpc": "2.0", "id": request_id, "error": {"code": code, "message": message[:4000]}})
