"""Events per second through the AMI link to the SSE streams (see bench/events.sh).

One run per stream count (and two paced runs): the peer answers an Originate with the recorded call's
events repeated N times; a CoreShowChannels (GET /api/calls/active) sent right after
is answered only once the link's reader has read every event before it, so the time
from the Originate to that answer is the reader's time for the whole burst."""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "integration"))
import harness  # noqa: E402
from test_live import EventStream, live_peer  # noqa: E402

AMI_EVENTS_PER_REPETITION = 14  # the recorded Originate answer's events after its reply
CALL_EVENTS_PER_REPETITION = 3  # Newchannel and two Newstate


def run(repeat, streams, pause_ms=0):
    peer = live_peer("--event-repeat", str(repeat), "--event-pause-ms", str(pause_ms))
    srv = harness.Server(env=peer.env())
    try:
        token = srv.login()
        deadline = time.time() + 15
        while "Connected to Asterisk AMI" not in srv.err.text() and time.time() < deadline:
            time.sleep(0.05)
        readers = [EventStream(srv.port, token) for _ in range(streams)]
        for r in readers:
            r.wait(lambda r=r: ": connected" in r.text())
        start = time.perf_counter()
        status, _, _ = srv.request("POST", "/api/calls/originate", token=token,
                                   body={"extension": "105", "destination": "600"})
        assert status == 200, status
        status, _, _ = srv.request("GET", "/api/calls/active", token=token)
        read_s = time.perf_counter() - start
        want = CALL_EVENTS_PER_REPETITION * repeat
        for r in readers:
            r.wait(lambda r=r: r.call_events >= want or r.closed_at is not None, timeout=120)
        delivered_s = time.perf_counter() - start
        complete = sum(1 for r in readers if r.call_events >= want)
        for r in readers:
            r.close()
        return read_s, delivered_s, complete
    finally:
        srv.stop()
        peer.stop()


def main():
    repeat = int(sys.argv[1]) if len(sys.argv) > 1 else 5000
    events = repeat * AMI_EVENTS_PER_REPETITION
    print(f"burst: {repeat} recorded calls, about {events} AMI events")
    base = None
    for streams in (0, 1, 4):
        read_s, delivered_s, complete = run(repeat, streams)
        rate = events / read_s
        base = base or rate
        line = (f"{streams} streams: link read {rate:,.0f} events/s ({read_s:.2f} s), "
                f"{rate / base:.2f}x of no streams")
        if streams:
            line += f"; {complete}/{streams} streams got every call event"
            if complete < streams:
                line += " (the others fell behind by the backlog bound and were dropped)"
            else:
                line += f", {events / delivered_s:,.0f} events/s delivered"
        print(line)
    # The same burst paced (a pause after every 256 KiB of AMI text), as a busy
    # exchange sends it rather than all at once: do the streams get everything?
    for streams in (1, 4):
        read_s, delivered_s, complete = run(repeat, streams, pause_ms=25)
        print(f"paced, {streams} streams: link read {events / read_s:,.0f} events/s; "
              f"{complete}/{streams} streams got every call event"
              + (f", {events / delivered_s:,.0f} events/s delivered" if complete == streams
                 else " (the others were dropped)"))


if __name__ == "__main__":
    main()
