// The only code that talks to the native side: command calls out, events in.

interface ReplyHandler {
  postMessage(message: { cmd: string; args: Record<string, unknown> }): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { invoke?: ReplyHandler } };
    __qvEvent?: (name: string, payloadJson: string) => void;
  }
}

// The native side rejects with its message text, sometimes wrapped in an Error;
// callers show that text unchanged, so it must survive the unwrapping exactly.
function messageOf(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  if (reason !== null && typeof reason === 'object' && 'message' in reason) {
    const { message } = reason as { message: unknown };
    if (typeof message === 'string') return message;
  }
  return String(reason);
}

function withoutUndefined(args: Record<string, unknown>): Record<string, unknown> {
  const kept: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(args)) {
    if (value !== undefined) kept[key] = value;
  }
  return kept;
}

// Byte answers cross the channel as base64 in an object marked "$qvBytes"; large JSON
// answers as their text in an object marked "$qvJson", which is far quicker to pass over.
function decodeAnswer(value: unknown): unknown {
  if (value === null || typeof value !== 'object') return value;
  const keys = Object.keys(value);
  if (keys.length === 1 && keys[0] === '$qvJson') {
    const text = (value as { $qvJson: unknown }).$qvJson;
    return typeof text === 'string' ? (JSON.parse(text) as unknown) : value;
  }
  if (keys.length !== 1 || keys[0] !== '$qvBytes') return value;
  const base64 = (value as { $qvBytes: unknown }).$qvBytes;
  if (typeof base64 !== 'string') return value;
  const binary = atob(base64);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

export async function invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  const handler = typeof window === 'undefined' ? undefined : window.webkit?.messageHandlers?.invoke;
  if (!handler) throw new Error('No native bridge');
  let answer: unknown;
  try {
    answer = await handler.postMessage({ cmd, args: withoutUndefined(args ?? {}) });
  } catch (reason) {
    throw new Error(messageOf(reason));
  }
  return decodeAnswer(answer) as T;
}

type Handler = (payload: never) => void;

const listeners = new Map<string, Set<Handler>>();

export function listen<T>(name: string, handler: (payload: T) => void): () => void {
  let set = listeners.get(name);
  if (!set) {
    set = new Set();
    listeners.set(name, set);
  }
  // Wrapped so that the same function registered twice gets two independent entries.
  const entry: Handler = (payload) => handler(payload as T);
  set.add(entry);
  return () => {
    set.delete(entry);
  };
}

function dispatchEvent(name: string, payloadJson: string): void {
  const set = listeners.get(name);
  if (!set || set.size === 0) return;
  let payload: never;
  try {
    payload = JSON.parse(payloadJson) as never;
  } catch (error) {
    console.error(`Event ${name}: unreadable payload`, error);
    return;
  }
  // A copy, so a listener that unlistens while being called does not skip its neighbour.
  for (const entry of [...set]) {
    try {
      entry(payload);
    } catch (error) {
      console.error(`Event ${name}: listener failed`, error);
    }
  }
}

if (typeof window !== 'undefined') window.__qvEvent = dispatchEvent;
