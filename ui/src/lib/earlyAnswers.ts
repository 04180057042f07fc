// Answers asked for while the page is still starting, so they are on their way while it builds
// itself. Each is handed out once; whatever start-up did not take is dropped when it ends, so no
// later call is ever answered from the past.

const held = new Map<string, Promise<unknown>>();

export function askEarly(key: string, answer: Promise<unknown>): void {
  if (held.has(key)) return;
  // Whoever takes the answer sees its failure; one nobody takes fails quietly.
  answer.catch(() => {});
  held.set(key, answer);
}

export function takeEarly<T>(key: string): Promise<T> | undefined {
  const answer = held.get(key) as Promise<T> | undefined;
  held.delete(key);
  return answer;
}

export function dropEarly(): void {
  held.clear();
}
