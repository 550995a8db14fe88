#!/usr/bin/env python3
"""Prints the summary table of a benchmark run: each end-to-end figure beside its raw
reference from the same run, and their ratio.

    python3 tools/bench_table.py RESULTS.json [MORE.json ...]

The files are Google Benchmark outputs (--benchmark_out=FILE --benchmark_out_format=json)
of the programs in bench/. A row whose benchmarks are not in the files is left out; an
order round-trip benchmark (a name with "Order" and "RoundTrip") is picked up when a
program has one.

The ratio is always the cost against raw: a time divided by the raw time, or the raw
rate divided by the rate (1.00 = as fast as the raw loop, 1.25 = a quarter slower).

The order round trips get a table of their own: for each pace (back to back, and with a
pause between orders), the API over TCP, the API over TLS (a name with "RoundTrip/tls/")
and the two raw references (a plain ping-pong, and an exchange with the hand-offs between
threads the API's path has by design) with median, p99, p99.9 and the stalls (round trips
over 5 ms), then the TCP API's ratios to each raw reference and the TLS API's to the TCP
API.

The fork benchmarks (bench_fork_cost, names "BM_Fork...") get three tables: each case's
forks as the forking thread sees them (the whole fork, the libraries' prepare handlers in
it, the rest), the order round trips of each case with and without a forking thread
(round trips a second, median, p99, p99.9, longest), and the first Init's figures
(RegisterCertificateFile, the connection, and the tcp:// objects made, started and
released meanwhile).
"""
import json
import re
import sys


def load(paths):
    """Every benchmark entry of the files (aggregates left out), by name."""
    entries = {}
    for path in paths:
        try:
            with open(path, encoding="utf-8") as handle:
                data = json.load(handle)
        except (OSError, ValueError) as error:
            print(f"bench_table: {path}: {error}", file=sys.stderr)
            continue
        for entry in data.get("benchmarks", []):
            if entry.get("run_type", "iteration") != "iteration" or entry.get("error_occurred"):
                continue
            entries[entry["name"]] = entry
    return entries


def find(entries, pattern):
    """The first entry whose name matches the pattern (a regular expression)."""
    for name, entry in entries.items():
        if re.search(pattern, name):
            return entry
    return None


def time_us(entry):
    """An entry's time per iteration in microseconds."""
    scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}[entry.get("time_unit", "ns")]
    return entry["real_time"] * scale


def order_round_trip_us(entry):
    """The order round trip of an entry: its median counter when it reports one."""
    for key, value in entry.items():
        if isinstance(value, (int, float)) and re.search(r"median_us$", key) and "raw" not in key:
            return value
    return time_us(entry)


ORDER_LINES = (("api", "API", r"^(?!.*RoundTrip/tls/).*(Order.*RoundTrip|RoundTrip.*Order)"),
               ("tls", "API over TLS", r"Order.*RoundTrip/tls/"),
               ("ping", "raw ping-pong", r"^BM_RawTcpPingPong"),
               ("handoffs", "raw, same hand-offs", r"^BM_RawTcpHandOffs"))
# The ratios under each pace's lines: the first line's figures over the second's.
ORDER_RATIOS = (("api", "ping"), ("api", "handoffs"), ("tls", "api"))


def order_runs(entries):
    """The order round-trip entries by pause (microseconds between orders), then by line."""
    runs = {}
    for name, entry in entries.items():
        for line, _, pattern in ORDER_LINES:
            if re.search(pattern, name):
                runs.setdefault(int(entry.get("pause_us", 0)), {}).setdefault(line, entry)
                break
    return runs


def rows(entries):
    """(what, figure, unit, raw reference, raw unit, ratio, note) of each row found."""
    result = []
    for size in (44, 400):
        entry = find(entries, rf"^BM_FtdcSessionPingPongAgainstRawSocket/{size}/")
        if entry:
            note = ""
            if "session_syscalls_per_rt" in entry:
                note = (f"system calls per round trip {entry['session_syscalls_per_rt']:.2f} "
                        f"vs {entry['raw_syscalls_per_rt']:.2f}")
            result.append((f"FTDC session ping-pong, {size}-byte field (median)",
                           entry["session_median_us"], "us", entry["raw_median_us"], "us",
                           entry["session_median_us"] / entry["raw_median_us"], note))

    raw_tcp = find(entries, r"^BM_RawTcpPackages")
    for arg, what in ((1, "subscribed"), (0, "not subscribed")):
        entry = find(entries, rf"^BM_MdTcpTopic/{arg}/")
        if entry and raw_tcp and entry.get("updates_per_s"):
            note = f"goal 1M/s: {'met' if entry['updates_per_s'] >= 1e6 else 'NOT met'}" if arg else ""
            result.append((f"depth market data, TCP topic {what} (updates/s)", entry["updates_per_s"], "/s",
                           raw_tcp["updates_per_s"], "/s", raw_tcp["updates_per_s"] / entry["updates_per_s"],
                           note))
    udp = find(entries, r"^BM_MdUdpFull")
    raw_udp = find(entries, r"^BM_RawUdpPackages")
    if udp and raw_udp and udp.get("updates_per_s"):
        result.append(("depth market data, UDP (updates/s)", udp["updates_per_s"], "/s", raw_udp["updates_per_s"],
                       "/s", raw_udp["updates_per_s"] / udp["updates_per_s"], ""))

    back_to_back = order_runs(entries).get(0, {})
    order = back_to_back.get("api")
    raw_order = back_to_back.get("ping")
    if order:
        figure = order_round_trip_us(order)
        if raw_order and raw_order.get("median_us"):
            raw = raw_order["median_us"]
            note = f"goal 1.5x: {'met' if figure <= 1.5 * raw else 'NOT met'}; raw: the same bytes"
            result.append(("order round trip through the trader API (median)", figure, "us", raw, "us", figure / raw,
                           note))
            if order.get("p99_us") and raw_order.get("p99_us"):
                result.append(("order round trip through the trader API (p99)", order["p99_us"], "us",
                               raw_order["p99_us"], "us", order["p99_us"] / raw_order["p99_us"], ""))
        else:
            result.append(("order round trip through the trader API", figure, "us", None, "", None, ""))

    rss = find(entries, r"^BM_TraderRssOverRequests")
    if rss and "rss_connected_kb" in rss:
        result.append(("trader RSS, connected and idle", rss["rss_connected_kb"], "kB", None, "", None, ""))
        warm = rss.get("warm_requests", 0)
        result.append(("trader RSS growth from idle", rss["rss_growth_kb"], "kB", None, "", None,
                       f"of which over 1,000,000 requests after the first {warm:,.0f}: "
                       f"{rss['rss_growth_warm_kb']:.0f} kB"))
    return result


def number(value, unit):
    if value is None:
        return "-"
    if unit == "/s":
        return f"{value / 1e6:.2f}M/s" if value >= 1e6 else f"{value / 1e3:.0f}k/s"
    if unit == "kB":
        return f"{value:.0f} kB"
    return f"{value:.1f} {unit}"


def duration(value):
    """A time in microseconds, as milliseconds from 1 ms up and seconds from 1 s up."""
    if value is None:
        return "-"
    if value >= 1e6:
        return f"{value / 1e6:.2f} s"
    return f"{value / 1e3:.2f} ms" if value >= 1e3 else f"{value:.1f} us"


def aligned(header, lines):
    """A table's text lines: the first column to the left, the others to the right."""
    count = len(header)
    widths = [max(len(row[i]) for row in [header] + lines) for i in range(count)]

    def line(row):
        return "  ".join(row[i].ljust(widths[i]) if i == 0 else row[i].rjust(widths[i]) for i in range(count))

    return [line(header).rstrip(), "  ".join("-" * widths[i] for i in range(count))] + [
        line(row).rstrip() for row in lines]


def order_table(entries):
    """The lines of the order round-trip table, or none when no run has its figures."""
    runs = order_runs(entries)
    header = ("order round trips", "median", "p99", "p99.9", "over 5 ms")
    lines = []
    for pause in sorted(runs):
        found = runs[pause]
        if not any("median_us" in found.get(line, {}) for line in ("api", "tls")):
            continue
        lines.append(("back to back" if pause == 0 else f"{pause} us between orders", "", "", "", ""))
        for line, what, _ in ORDER_LINES:
            entry = found.get(line)
            if entry is None:
                continue
            stalls = "-"
            if "stalls" in entry:
                stalls = f"{entry['stalls']:.0f} of {entry.get('iterations', 0):,} ({entry.get('stalls_pct', 0):.2f}%)"
            lines.append(("  " + what, duration(entry.get("median_us")), duration(entry.get("p99_us")),
                          duration(entry.get("p999_us")), stalls))
        names = {line: what for line, what, _ in ORDER_LINES}
        for line, reference in ORDER_RATIOS:
            entry, base = found.get(line), found.get(reference)
            if entry is None or base is None:
                continue
            ratios = []
            for key in ("median_us", "p99_us", "p999_us"):
                ratios.append(f"{entry[key] / base[key]:.2f}x" if entry.get(key) and base.get(key) else "-")
            lines.append((f"  {names[line]} / {names[reference]}", *ratios, ""))
    if not lines:
        return []
    return aligned(header, lines)


def fork_cases(entries):
    """The fork benchmarks' entries as (case, forks every ms, entry), in the order they ran."""
    cases = []
    for name, entry in entries.items():
        every = int(entry.get("fork_every_ms", 0))
        if name.startswith("BM_ForkBusySessions/"):
            transport = "ssl://" if entry.get("tls") else "tcp://"
            cases.append((f"busy sessions, 8 over {transport}", every, entry))
        elif name.startswith("BM_ForkCertification/"):
            cases.append(("certification under way", every, entry))
        elif name.startswith("BM_ForkFirstInit/"):
            size = entry.get("ca_kb", 0)
            ca = f"CA file {size / 1024:.1f} MB" if size >= 1024 else f"CA file {size:.1f} kB"
            cases.append((f"first Init, {ca}", every, entry))
    return cases


def times(entry, prefix):
    """An entry's median, p99, p99.9 and longest of a series, as durations."""
    return tuple(duration(entry.get(f"{prefix}{key}_us")) for key in ("median", "p99", "p999", "max"))


def every_text(every):
    return f"every {every} ms" if every else "no forks"


def fork_tables(entries):
    """The lines of the fork benchmarks' tables, or none without their figures."""
    cases = fork_cases(entries)
    text = []
    forks = []
    for case, every, entry in cases:
        if not entry.get("forks"):
            continue
        forks.append((f"{case}, {every_text(every)}", f"{entry['forks']:.0f}", "", "", "", ""))
        for prefix, what in (("fork_", "whole fork"), ("prepare_", "libraries' prepare handlers"),
                             ("rest_", "the rest")):
            forks.append((f"  {what}", "", *times(entry, prefix)))
    if forks:
        text += aligned(("forks, as the forking thread sees them", "forks", "median", "p99", "p99.9", "max"), forks)

    orders = []
    for case, every, entry in cases:
        for prefix, transport in (("", ""), ("tls_", "ssl://"), ("tcp_", "tcp://")):
            if f"{prefix}round_trips" not in entry:
                continue
            what = f"{case}, {transport} paced 5 ms" if transport else case
            rate = entry.get(f"{prefix}round_trips_per_s", 0)
            orders.append((what, every_text(every), f"{rate:,.0f}", *times(entry, f"{prefix}rt_")))
    orders.sort(key=lambda row: row[0])
    if orders:
        text += [""] + aligned(("order round trips", "forks", "per second", "median", "p99", "p99.9", "max"),
                               orders)

    first = []
    for case, every, entry in cases:
        if "tcp_cycles" not in entry:
            continue
        first.append((case, every_text(every), duration(entry.get("register_ms", 0) * 1e3),
                      duration(entry.get("connect_ms", 0) * 1e3), f"{entry['tcp_cycles']:.0f}",
                      *times(entry, "tcp_cycle_")))
    if first:
        text += [""] + aligned(("first Init of an ssl:// object", "forks", "register", "to connected",
                                "tcp:// objects", "median", "p99", "p99.9", "max"), first)
    return text


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    entries = load(argv[1:])
    table = rows(entries)
    orders = order_table(entries)
    forks = fork_tables(entries)
    if not table and not orders and not forks:
        print("bench_table: no end-to-end benchmarks in the results", file=sys.stderr)
        return 1
    if table:
        header = ("figure", "value", "raw reference", "cost vs raw", "")
        lines = [(what, number(figure, unit), number(raw, raw_unit), "-" if ratio is None else f"{ratio:.2f}x", note)
                 for what, figure, unit, raw, raw_unit, ratio, note in table]
        widths = [max(len(str(row[i])) for row in [header] + lines) for i in range(4)]
        print()
        print("  ".join(str(header[i]).ljust(widths[i]) for i in range(4)))
        print("  ".join("-" * widths[i] for i in range(4)))
        for line in lines:
            text = "  ".join(str(line[i]).ljust(widths[i]) if i == 0 else str(line[i]).rjust(widths[i])
                             for i in range(4))
            print(text + (f"  {line[4]}" if line[4] else ""))
    if orders:
        print()
        print("\n".join(orders))
    if forks:
        print()
        print("\n".join(forks))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
