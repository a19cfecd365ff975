import '@testing-library/jest-dom/vitest';
import { cleanup } from '@testing-library/preact';
import { afterEach, vi } from 'vitest';

afterEach(() => {
  cleanup();
  delete window.parlix;
  delete window.parlixInitial;
  vi.restoreAllMocks();
  vi.useRealTimers();
});
