// A stand-in for the native side's message handler, recording every call.
export interface SentMessage {
  cmd: string;
  args: Record<string, unknown>;
}

export function installBridge(answer: (message: SentMessage) => unknown): SentMessage[] {
  const sent: SentMessage[] = [];
  window.webkit = {
    messageHandlers: {
      invoke: {
        postMessage(message) {
          sent.push(message);
          return Promise.resolve().then(() => answer(message));
        },
      },
    },
  };
  return sent;
}

export function removeBridge(): void {
  delete window.webkit;
}
