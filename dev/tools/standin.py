#!/usr/bin/env python3
"""Stand-ins for the `claude` and `codex` commands on the development stack.

Each reads its tool's settings file in $HOME, as the real tool does, and sends one streamed
model request to wherever the settings point, with the credential they hold, printing the
answer as it arrives:

  claude [-p] [PROMPT...]      ~/.claude/settings.json: env ANTHROPIC_BASE_URL, then
                               ANTHROPIC_AUTH_TOKEN (Bearer) or ANTHROPIC_API_KEY (x-api-key);
                               the model from "model" or env ANTHROPIC_MODEL; POST /v1/messages
  codex [exec] [PROMPT...]     ~/.codex/config.toml: model_provider's base_url, http_headers or
                               env_key, wire_api "responses" (POST /responses) or "chat"
                               (POST /chat/completions)

Run through dev/tools/claude and dev/tools/codex; the name chooses the tool. Exit status 0 when
the answer ended normally, 1 otherwise (the reason on standard error).
"""
import json
import os
import sys
import tomllib
import urllib.error
import urllib.request

TIMEOUT_S = 120  # the relay's own limit for one call is 55 s


class Failure(Exception):
    pass


def settings_path(*parts):
    home = os.environ.get("HOME") or os.path.expanduser("~")
    return os.path.join(home, *parts)


def read_settings(path, parse):
    try:
        with open(path, "rb") as f:
            return parse(f.read())
    except FileNotFoundError:
        raise Failure(f"{path} does not exist: connect the tool from the console first")
    except (ValueError, tomllib.TOMLDecodeError) as err:
        raise Failure(f"{path}: {err}")


def claude_request(prompt):
    path = settings_path(".claude", "settings.json")
    settings = read_settings(path, json.loads)
    env = settings.get("env") or {}
    base = env.get("ANTHROPIC_BASE_URL")
    if not base:
        raise Failure(f"{path} names no ANTHROPIC_BASE_URL")
    headers = {"anthropic-version": "2023-06-01"}
    if env.get("ANTHROPIC_AUTH_TOKEN"):
        headers["Authorization"] = "Bearer " + env["ANTHROPIC_AUTH_TOKEN"]
    elif env.get("ANTHROPIC_API_KEY"):
        headers["x-api-key"] = env["ANTHROPIC_API_KEY"]
    else:
        raise Failure(f"{path} holds no ANTHROPIC_AUTH_TOKEN or ANTHROPIC_API_KEY")
    model = settings.get("model") or env.get("ANTHROPIC_MODEL")
    if not model:
        raise Failure(f"{path} names no model")
    body = {
        "model": model,
        "max_tokens": 256,
        "stream": True,
        "messages": [{"role": "user", "content": prompt}],
    }
    return base.rstrip("/") + "/v1/messages", headers, body, anthropic_text


def codex_request(prompt):
    path = settings_path(".codex", "config.toml")
    config = read_settings(path, lambda b: tomllib.loads(b.decode("utf-8")))
    name = config.get("model_provider")
    provider = (config.get("model_providers") or {}).get(name) if name else None
    if not provider or not provider.get("base_url"):
        raise Failure(f"{path} names no model provider with a base_url")
    headers = dict(provider.get("http_headers") or {})
    if provider.get("env_key"):
        key = os.environ.get(provider["env_key"])
        if not key:
            raise Failure(f"the environment holds no {provider['env_key']}, which {path} names")
        headers["Authorization"] = "Bearer " + key
    model = config.get("model")
    if not model:
        raise Failure(f"{path} names no model")
    base = provider["base_url"].rstrip("/")
    if provider.get("wire_api", "chat") == "responses":
        body = {"model": model, "input": prompt, "stream": True}
        return base + "/responses", headers, body, responses_text
    body = {"model": model, "stream": True, "messages": [{"role": "user", "content": prompt}]}
    return base + "/chat/completions", headers, body, chat_text


# The text that one server-sent event carries, or None.
def anthropic_text(event):
    delta = event.get("delta") or {}
    return delta.get("text") if event.get("type") == "content_block_delta" else None


def responses_text(event):
    return event.get("delta") if event.get("type") == "response.output_text.delta" else None


def chat_text(event):
    choices = event.get("choices") or [{}]
    return (choices[0].get("delta") or {}).get("content")


def stream(url, headers, body, text_of):
    headers = {**headers, "Content-Type": "application/json", "Accept": "text/event-stream"}
    request = urllib.request.Request(url, json.dumps(body).encode(), headers, method="POST")
    try:
        reply = urllib.request.urlopen(request, timeout=TIMEOUT_S)
    except urllib.error.HTTPError as err:
        raise Failure(f"{url} answered {err.code}: {err.read().decode(errors='replace').strip()}")
    except urllib.error.URLError as err:
        raise Failure(f"{url}: {err.reason}")
    ended = False
    with reply:
        for raw in reply:
            line = raw.decode("utf-8", errors="replace").rstrip("\r\n")
            if not line.startswith("data:"):
                continue
            data = line[5:].strip()
            if data == "[DONE]":
                ended = True
                continue
            try:
                event = json.loads(data)
            except ValueError:
                continue
            if event.get("type") in ("message_stop", "response.completed"):
                ended = True
            piece = text_of(event)
            if piece:
                sys.stdout.write(piece)
                sys.stdout.flush()
    sys.stdout.write("\n")
    if not ended:
        raise Failure("the answer stopped before its end")


def main(argv):
    tool = os.path.basename(argv[0])
    args = argv[1:]
    if tool == "claude" and args[:1] in (["-p"], ["--print"]):
        args = args[1:]
    if tool == "codex" and args[:1] == ["exec"]:
        args = args[1:]
    if args[:1] in (["-h"], ["--help"]):
        print(__doc__.strip())
        return 0
    prompt = " ".join(args) or "Say hello."
    if tool not in ("claude", "codex"):
        print(f"standin: run as claude or codex, not {tool}", file=sys.stderr)
        return 2
    try:
        stream(*(claude_request if tool == "claude" else codex_request)(prompt))
    except Failure as err:
        print(f"{tool} (stand-in): {err}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        return 130
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
