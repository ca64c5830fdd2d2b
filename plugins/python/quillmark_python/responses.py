"""Response bodies: the JSON-RPC envelopes around an analyze_file result or an error."""

from __future__ import annotations

from .frame import ResultFrame
from .wire import encode


def fit_result(result: ResultFrame | dict) -> bytes:
    """The encoded result: a file's records (a ResultFrame, built to fit one frame) or a bare
    result of findings."""
    if isinstance(result, ResultFrame):
        return result.encoded()
    return encode(result)


def unread_result(result: dict) -> dict:
    """A result made from none of the file's bytes, which says so: the host then keeps no
    content hash for it."""
    result["source_sha256"] = None
    return result


def bare_result(*findings: dict) -> dict:
    return {"entities": [], "edges": [], "findings": list(findings),
            "stats": {"unresolved_call_sites_total": 0, "unresolved_call_sites": []}}


def result_body(request_id: object, encoded_result: bytes) -> bytes:
    """{"jsonrpc":"2.0","id":…,"result":…} around a result already encoded."""
    # One copy of the result, which each `+` would make again.
    return b"".join((b'{"jsonrpc":"2.0","id":', encode(request_id), b',"result":',
                     encoded_result, b"}"))


def result_response(request_id: object, result: object) -> bytes:
    return result_body(request_id, encode(result))


def error_response(request_id: object, code: int, message: str) -> bytes:
    return encode({"jsonrpc": "2.0", "id": request_id,
                   "error": {"code": code, "message": message[:4000]}})
